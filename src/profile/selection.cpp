// The variable selection: admission, sort keys, their order.
#include "profile/selection.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "core/text.h"

namespace pelorin {

namespace {

constexpr std::size_t kKeyDigits = 6;
constexpr std::size_t kKeyLength = 8;
// What a selected variable keeps of a line: "* " and 99 characters.
constexpr std::size_t kLineKept = 2 + kMaxText;

bool is_size_letter(char c) {
    return c == 'B' || c == 'W' || c == 'D' || c == 'X';
}

// "* DB5.DBW10: ..." becomes "* DW10: ..." when block 5 is requested; other blocks are
// dropped. With every area, a block line reads its own block. Returns false for a dropped line.
bool rewrite_block_line(const SelectionState& state, std::string& line, int32_t& block) {
    if (!starts_with(line, "* DB")) {
        return true;
    }
    const std::size_t colon = line.find(':');
    const std::size_t dot = line.find('.');
    if (colon == std::string::npos || dot == std::string::npos || dot > colon) {
        return false;  // a block line must name its block before the address
    }
    if (state.every_area) {
        const auto own = parse_int32(std::string_view(line).substr(4, dot - 4));
        if (!own || *own < 0 || !is_digit(line[4])) {
            return false;
        }
        block = *own;
    } else if (state.request.db_number == -1 || line.size() < 5 || !is_digit(line[4])) {
        return true;
    } else {
        const auto requested = parse_int32(std::string_view(line).substr(4, dot - 4));
        if (!requested || *requested != state.request.db_number) {
            return false;
        }
        block = *requested;
    }
    line = "* D" + std::string(cut(line, dot + 3));
    return true;
}

// "* E0.1: Door" becomes "* EX0.1: Door": bits carry the size letter X.
void rewrite_bit_line(std::string& line) {
    if (line.size() < 4 || !starts_with(line, "* ") ||
        (line[2] != 'E' && line[2] != 'A' && line[2] != 'M') || !is_digit(line[3])) {
        return;
    }
    const std::string_view address = before_first(std::string_view(line).substr(3), ':');
    if (contains(address, ".")) {
        line.insert(3, 1, 'X');
    }
}

// A line's place in the order, and the byte address its range test uses.
struct SortKey {
    std::string text;
    int64_t address = 0;
};

// Six digits of the byte address, zero-filled. An address of digits alone counts whole: one
// beyond six digits keys as 999999, after every address a controller can have. Of another
// text only its last six characters make the key, and the number it begins with is its
// address for the range test; the variable loop reports it as invalid.
SortKey address_key(std::string_view address) {
    constexpr int64_t kKeyMax = 999999;
    constexpr int64_t kCap = int64_t{1} << 40;  // far beyond any range a request can give
    int64_t value = 0;
    std::size_t digits_end = 0;
    for (; digits_end < address.size() && is_digit(address[digits_end]); ++digits_end) {
        value = std::min(value * 10 + (address[digits_end] - '0'), kCap);
    }
    if (!address.empty() && digits_end == address.size()) {
        const std::string digits = std::to_string(std::min(value, kKeyMax));
        return {std::string(kKeyDigits - digits.size(), '0') + digits, value};
    }
    const std::string padded = "000000" + std::string(address);
    return {padded.substr(padded.size() - kKeyDigits), value};
}

// Bytes, words and double words end their key in "10"; bits in "0" and the
// bit digit, so the bits of a byte come first, in bit order.
SortKey sort_key(std::string_view line) {
    const std::string_view address = before_first(line.substr(4), ':');
    if (line[3] != 'X') {
        SortKey key = address_key(address);
        key.text += "10";
        return key;
    }
    const std::size_t dot = address.find('.');
    const std::string_view bit =
        dot == std::string_view::npos ? std::string_view() : address.substr(dot + 1);
    const char bit_digit = bit.size() == 1 && is_digit(bit[0]) ? bit[0] : '9';
    SortKey key = address_key(address.substr(0, dot));
    key.text += std::string("0") + bit_digit;
    return key;
}

bool entry_before(const SelectionState::Entry& a, const SelectionState::Entry& b) {
    return a.key_and_line != b.key_and_line ? a.key_and_line < b.key_and_line : a.line < b.line;
}

void admit(SelectionState& state, SelectionState::Entry entry) {
    auto& entries = state.entries;
    if (entries.size() < state.capacity) {
        entries.push_back(std::move(entry));
        return;
    }
    // Full: keep the first in order, count the rest.
    if (state.left_out++ == 0) {
        std::make_heap(entries.begin(), entries.end(), entry_before);
    }
    if (entry_before(entry, entries.front())) {
        std::pop_heap(entries.begin(), entries.end(), entry_before);
        entries.back() = std::move(entry);
        std::push_heap(entries.begin(), entries.end(), entry_before);
    }
}

}  // namespace

SelectionState begin_selection(const Request& request) {
    SelectionState state;
    state.request = request;
    if (!request.area_code.empty()) {
        state.prefix = std::string("* ") + request.area_code[0];
    }
    return state;
}

SelectionState begin_listing(const Request* request, bool file_order) {
    SelectionState state;
    if (request != nullptr) {
        state = begin_selection(*request);
    } else {
        state.every_area = true;
        state.request.start_address = 0;
        state.request.end_address = INT32_MAX;
    }
    state.capacity = SIZE_MAX;
    state.file_order = file_order;
    return state;
}

void select_line(SelectionState& state, std::string_view text) {
    const std::size_t line_number = ++state.lines_offered;
    if ((state.prefix.empty() && !state.every_area) || text.size() < 5 || text[0] != '*') {
        return;  // cheap exit for the many lines that are no variable lines
    }
    std::string line(text);
    int32_t block = -1;
    if (!rewrite_block_line(state, line, block)) {
        return;
    }
    rewrite_bit_line(line);
    // With every area, each line is of its own: only the areas a request can name.
    const bool area_admitted = state.every_area
                                   ? line.size() >= 3 && starts_with(line, "* ") &&
                                         (line[2] == 'E' || line[2] == 'A' || line[2] == 'M' ||
                                          (line[2] == 'D' && block != -1))
                                   : line.compare(0, state.prefix.size(), state.prefix) == 0;
    if (line.size() < 5 || !area_admitted || !is_size_letter(line[3]) || !is_digit(line[4])) {
        return;
    }
    if (!state.every_area) {
        block = state.request.db_number;
    }
    SortKey key = sort_key(line);
    if (key.address < state.request.start_address || key.address > state.request.end_address) {
        return;
    }
    line.resize(std::min(line.size(), kLineKept));
    SelectionState::Entry entry{key.text + line, std::string(), line_number, block};
    // Options count up to the line's 1000th character, beyond what the entry keeps.
    const std::string_view whole = text.substr(0, kOptionLineLength);
    const std::size_t fields = whole.find(';');
    if (fields != std::string_view::npos && whole.find('=', fields) != std::string_view::npos &&
        whole.substr(fields) !=
            std::string_view(line).substr(std::min(line.find(';'), line.size()))) {
        entry.fields = std::string(whole.substr(fields));
    }
    admit(state, std::move(entry));
}

Selection end_selection(SelectionState& state) {
    // Byte order of the keys, equal lines in the order of the file; entries come in file order.
    if (!state.file_order) {
        std::sort(state.entries.begin(), state.entries.end(), entry_before);
    }
    Selection selection;
    selection.left_out = state.left_out;
    selection.variables.reserve(state.entries.size());
    for (SelectionState::Entry& entry : state.entries) {
        selection.variables.push_back({std::string(cut(entry.key_and_line, kKeyLength + 2)),
                                       std::move(entry.fields), entry.line, entry.block});
    }
    state.entries.clear();
    return selection;
}

}  // namespace pelorin
