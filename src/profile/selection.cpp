// The variable selection: admission, sort keys, the table's order.
#include "profile/selection.h"

#include <algorithm>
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

// "* DB5.DBW10: ..." becomes "* DW10: ..." when block 5 is requested; other
// blocks are dropped. Returns false for a dropped line.
bool rewrite_block_line(const RunContext& ctx, std::string& line) {
    if (!starts_with(line, "* DB")) {
        return true;
    }
    const std::size_t colon = line.find(':');
    const std::size_t dot = line.find('.');
    if (colon == std::string::npos || dot == std::string::npos || dot > colon) {
        return false;  // a block line must name its block before the address
    }
    if (ctx.db_number == -1 || line.size() < 5 || !is_digit(line[4])) {
        return true;
    }
    const auto block = parse_int32(std::string_view(line).substr(4, dot - 4));
    if (!block || *block != ctx.db_number) {
        return false;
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

// Whether the entry was kept.
bool admit(RunContext& ctx, std::string entry) {
    SelectionState& state = ctx.selection_state;
    const auto first = ctx.selection.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(kSelectionCapacity);
    if (state.admitted < kSelectionCapacity) {
        ctx.selection[state.admitted++] = std::move(entry);
        return true;
    }
    // The table is full: keep the first 1024 in order, count the rest.
    if (state.left_out++ == 0) {
        std::make_heap(first, last);
    }
    if (entry < *first) {
        std::pop_heap(first, last);
        *(last - 1) = std::move(entry);
        std::push_heap(first, last);
        return true;
    }
    return false;
}

}  // namespace

void begin_selection(RunContext& ctx) {
    ctx.selection.fill(kEndMarker);
    ctx.selection_state = SelectionState{};
    if (!ctx.area_code.empty()) {
        ctx.selection_state.prefix = std::string("* ") + ctx.area_code[0];
    }
}

void select_line(RunContext& ctx, std::string_view text) {
    const std::size_t line_number = ++ctx.selection_state.lines_offered;
    const std::string& prefix = ctx.selection_state.prefix;
    if (prefix.empty() || text.size() < 5 || text[0] != '*') {
        return;  // cheap exit for the many lines that are no variable lines
    }
    std::string line(text);
    if (!rewrite_block_line(ctx, line)) {
        return;
    }
    rewrite_bit_line(line);
    if (line.size() < 5 || line.compare(0, prefix.size(), prefix) != 0 ||
        !is_size_letter(line[3]) || !is_digit(line[4])) {
        return;
    }
    SortKey key = sort_key(line);
    if (key.address < ctx.start_address || key.address > ctx.end_address) {
        return;
    }
    line.resize(std::min(line.size(), kLineKept));
    std::string entry = key.text + line;
    // Options count up to the line's 1000th character, beyond what the entry keeps.
    const std::string_view whole = text.substr(0, kOptionLineLength);
    const std::size_t fields = whole.find(';');
    if (fields != std::string_view::npos && whole.find('=', fields) != std::string_view::npos &&
        whole.substr(fields) !=
            std::string_view(line).substr(std::min(line.find(';'), line.size()))) {
        ctx.selection_state.long_fields.emplace(entry, whole.substr(fields));
    }
    std::string kept = entry;
    if (admit(ctx, std::move(entry))) {
        ctx.selection_state.entry_lines.emplace(std::move(kept), line_number);
    }
}

void end_selection(RunContext& ctx) {
    // Only the admitted entries are sorted: a key that is not all digits may sort above the
    // end marker, and every admitted entry must stay before it.
    const std::size_t admitted = ctx.selection_state.admitted;
    if (admitted > 1) {
        sort_selection(ctx.selection, admitted - 1);
    }
    ctx.selection_fields.clear();
    ctx.selection_lines.clear();
    auto& long_fields = ctx.selection_state.long_fields;
    auto& entry_lines = ctx.selection_state.entry_lines;
    for (std::size_t i = 0; i < admitted; ++i) {
        std::string& entry = ctx.selection[i];
        // lower_bound: the first of equal entries, which came first in the file.
        if (const auto found = entry_lines.lower_bound(entry);
            found != entry_lines.end() && found->first == entry) {
            ctx.selection_lines.push_back(found->second);
            entry_lines.erase(found);
        } else {
            ctx.selection_lines.push_back(0);
        }
        if (const auto found = long_fields.lower_bound(entry);
            found != long_fields.end() && found->first == entry) {
            ctx.selection_fields[i] = std::move(found->second);
            long_fields.erase(found);
        }
        entry = std::string(cut(entry, kKeyLength + 2));
    }
    long_fields.clear();
    entry_lines.clear();
}

void sort_selection(SelectionTable& table, std::size_t n) {
    // Shell sort with halved gaps; equal entries are identical texts, so the
    // result is the one order of the entries. The first gap is half the count of entries,
    // so that two entries are sorted too.
    for (std::size_t gap = (n + 1) / 2; gap >= 1; gap /= 2) {
        for (std::size_t i = 0; i + gap <= n; ++i) {
            std::size_t j = i;
            while (table[j + gap] < table[j]) {
                std::swap(table[j], table[j + gap]);
                if (j < gap) {
                    break;
                }
                j -= gap;
            }
        }
    }
}

}  // namespace pelorin
