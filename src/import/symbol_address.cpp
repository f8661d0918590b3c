// Addresses as STEP 7 and TIA Portal write them, read into one SymbolAddress.
#include "import/symbol_address.h"

#include <array>
#include <cstdint>

#include "import/encoding.h"

namespace pelorin {

namespace {

// Enough for any address a controller has, and far from int64_t's or at.block's limits: a
// longer run of digits is no address but a number pasted into the wrong column.
constexpr std::size_t kMaxDigits = 9;

struct Mnemonic {
    std::string_view name;
    SymbolArea area;
    char size;  // 'X' for byte.bit, 0 for a numbered timer or counter
};

// German and English side by side; the peripheral ones take a byte, word or double word only.
constexpr std::array<Mnemonic, 43> kMnemonics = {{
    {"I", SymbolArea::kInput, 'X'},
    {"E", SymbolArea::kInput, 'X'},
    {"IB", SymbolArea::kInput, 'B'},
    {"EB", SymbolArea::kInput, 'B'},
    {"IW", SymbolArea::kInput, 'W'},
    {"EW", SymbolArea::kInput, 'W'},
    {"ID", SymbolArea::kInput, 'D'},
    {"ED", SymbolArea::kInput, 'D'},
    {"Q", SymbolArea::kOutput, 'X'},
    {"A", SymbolArea::kOutput, 'X'},
    {"QB", SymbolArea::kOutput, 'B'},
    {"AB", SymbolArea::kOutput, 'B'},
    {"QW", SymbolArea::kOutput, 'W'},
    {"AW", SymbolArea::kOutput, 'W'},
    {"QD", SymbolArea::kOutput, 'D'},
    {"AD", SymbolArea::kOutput, 'D'},
    {"M", SymbolArea::kMerker, 'X'},
    {"MB", SymbolArea::kMerker, 'B'},
    {"MW", SymbolArea::kMerker, 'W'},
    {"MD", SymbolArea::kMerker, 'D'},
    {"PIB", SymbolArea::kPeripheralInput, 'B'},
    {"PEB", SymbolArea::kPeripheralInput, 'B'},
    {"PIW", SymbolArea::kPeripheralInput, 'W'},
    {"PEW", SymbolArea::kPeripheralInput, 'W'},
    {"PID", SymbolArea::kPeripheralInput, 'D'},
    {"PED", SymbolArea::kPeripheralInput, 'D'},
    {"PQB", SymbolArea::kPeripheralOutput, 'B'},
    {"PAB", SymbolArea::kPeripheralOutput, 'B'},
    {"PQW", SymbolArea::kPeripheralOutput, 'W'},
    {"PAW", SymbolArea::kPeripheralOutput, 'W'},
    {"PQD", SymbolArea::kPeripheralOutput, 'D'},
    {"PAD", SymbolArea::kPeripheralOutput, 'D'},
    {"T", SymbolArea::kTimer, 0},
    {"C", SymbolArea::kCounter, 0},
    {"Z", SymbolArea::kCounter, 0},
    // Blocks and types: their number only. DB may go on to one of its elements.
    {"DB", SymbolArea::kBlock, 0},
    {"FB", SymbolArea::kBlock, 0},
    {"FC", SymbolArea::kBlock, 0},
    {"OB", SymbolArea::kBlock, 0},
    {"SFB", SymbolArea::kBlock, 0},
    {"SFC", SymbolArea::kBlock, 0},
    {"UDT", SymbolArea::kBlock, 0},
    {"VAT", SymbolArea::kBlock, 0},
}};

const Mnemonic* find_mnemonic(std::string_view word) {
    for (const Mnemonic& m : kMnemonics) {
        if (m.name == word) {
            return &m;
        }
    }
    return nullptr;
}

// Walks the upper-cased text; blanks may stand between any two parts, as STEP 7 writes them.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::string_view letters() {
        skip_blanks();
        const std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] >= 'A' && text_[at_] <= 'Z') {
            ++at_;
        }
        return text_.substr(begin, at_ - begin);
    }

    // False when no digit stands here; `*too_long` when more than kMaxDigits do.
    bool number(int64_t* value, bool* too_long) {
        skip_blanks();
        std::size_t digits = 0;
        int64_t v = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            if (++digits <= kMaxDigits) {
                v = v * 10 + (text_[at_] - '0');
            }
            ++at_;
        }
        *too_long = digits > kMaxDigits;
        *value = v;
        return digits > 0;
    }

    bool eat(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool at_end() {
        skip_blanks();
        return at_ == text_.size();
    }

  private:
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool parse_symbol_address(std::string_view text, SymbolAddress* at, std::string* err) {
    const std::string_view shown = trim_blanks(text);
    if (shown.empty()) {
        *err = "no address";
        return false;
    }
    const auto refuse = [&](std::string_view why) {
        *err = "\"" + std::string(shown) + "\" " + std::string(why);
        return false;
    };
    const auto no_address = [&] { return refuse("is no address of an S7 symbol"); };

    const std::string upper = upper_ascii(shown);
    std::string_view rest = upper;
    // TIA Portal's direct peripheral access: "%IW64:P" is PIW 64, "%I0.0:P" its bit.
    bool peripheral = false;
    if (rest.size() > 2 && rest.substr(rest.size() - 2) == ":P") {
        peripheral = true;
        rest.remove_suffix(2);
    }
    Scanner scan(rest);
    scan.eat('%');
    const Mnemonic* mnemonic = find_mnemonic(scan.letters());
    if (mnemonic == nullptr) {
        return no_address();
    }
    int64_t number = 0;
    bool too_long = false;
    if (!scan.number(&number, &too_long)) {
        return no_address();
    }
    if (too_long) {
        return refuse("has a number of more than 9 digits");
    }
    // byte.bit, where a bit is expected; a plain number everywhere else.
    const auto read_bit = [&](int* bit) {
        int64_t value = 0;
        if (!scan.eat('.') || !scan.number(&value, &too_long)) {
            return refuse("lacks its bit (byte.bit)");
        }
        if (too_long || value > 7) {
            return refuse("names a bit beyond 7");
        }
        *bit = static_cast<int>(value);
        return true;
    };

    SymbolAddress result;
    result.area = mnemonic->area;
    result.size = mnemonic->size;
    result.byte = number;
    if (mnemonic->area == SymbolArea::kBlock) {
        if (peripheral) {
            return no_address();
        }
        if (mnemonic->name == "DB" && scan.eat('.')) {
            // An element of the block: DB20.DBX0.0, DB20.DBB1, DB20.DBW2, DB20.DBD4.
            const std::string_view element = scan.letters();
            if (element.size() != 3 || element.substr(0, 2) != "DB" ||
                std::string_view("XBWD").find(element[2]) == std::string_view::npos) {
                return no_address();
            }
            int64_t offset = 0;
            if (!scan.number(&offset, &too_long)) {
                return no_address();
            }
            if (too_long) {
                return refuse("has a number of more than 9 digits");
            }
            result.area = SymbolArea::kDataBlock;
            result.size = element[2];
            result.block = static_cast<int>(number);
            result.byte = offset;
            if (result.size == 'X' && !read_bit(&result.bit)) {
                return false;
            }
        } else {
            result.block_kind = std::string(mnemonic->name);
        }
    } else {
        if (peripheral) {
            if (mnemonic->area == SymbolArea::kInput) {
                result.area = SymbolArea::kPeripheralInput;
            } else if (mnemonic->area == SymbolArea::kOutput) {
                result.area = SymbolArea::kPeripheralOutput;
            } else {
                return no_address();
            }
        }
        if (result.size == 'X' && !read_bit(&result.bit)) {
            return false;
        }
    }
    if (!scan.at_end()) {
        return no_address();
    }
    *at = result;
    return true;
}

}  // namespace pelorin
