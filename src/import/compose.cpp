// From symbols to profile lines: the one place that decides what a symbol becomes.
#include "import/compose.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>

#include "core/utf8.h"
#include "import/encoding.h"

namespace pelorin {

namespace {

// The selected variable, the line without its "* ", keeps its name, unit and type keywords
// within 99 characters; options count further, but the import keeps whole lines within it.
constexpr std::size_t kItemLength = 99;
// One request reads at most this many variables.
constexpr std::size_t kRequestVariables = 1024;
// PUT/GET reaches no byte above this one.
constexpr int64_t kHighestByte = 65535;

// Control characters as blanks, so that a comment or a name stays on its line.
std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return std::string(trim_blanks(out));
}

const char* size_word(char size) {
    switch (size) {
        case 'X':
            return "a bit";
        case 'B':
            return "a byte";
        case 'W':
            return "a word";
        case 'D':
            return "a double word";
        default:
            return "no size a profile reads";
    }
}

struct TypeRow {
    const char* type;
    char size;
    const char* suffix;
};

// Each type the profile reads, its size letter, and what follows the name. No option where
// the plain line reads the same; the ";" alone keeps the channel without a unit.
constexpr TypeRow kTypes[] = {
    {"BOOL", 'X', ";"},
    {"BYTE", 'B', ";"},
    {"USINT", 'B', ";"},
    {"CHAR", 'B', ";"},
    {"SINT", 'B', ";Type=SInt"},
    {"WORD", 'W', ";"},
    {"UINT", 'W', ";"},
    {"INT", 'W', ";Type=Int"},
    {"S5TIME", 'W', ";Type=S5Time"},
    {"DWORD", 'D', ";Type=DWord"},
    {"UDINT", 'D', ";Type=UDInt"},
    {"DINT", 'D', ";"},
    {"REAL", 'D', ";;Real"},
    {"TIME", 'D', ";Type=Time"},
};

// STEP 7's type for an address that names none.
const char* default_type(char size) {
    switch (size) {
        case 'X':
            return "BOOL";
        case 'B':
            return "BYTE";
        case 'W':
            return "WORD";
        default:
            return "DWORD";
    }
}

struct Variable {
    int area = 0;  // in the order a profile's requests name them: E, A, M, then blocks
    int block = -1;
    int64_t byte = 0;
    int bit = -1;  // -1 for bytes, words and double words
    char size = 0;
    std::string line;
    std::string comment;
    std::string where;
};

bool scan_order(const Variable& a, const Variable& b) {
    // A byte's bits first, in bit order, then B, D and W, as the selection sorts them.
    const auto key = [](const Variable& v) {
        return std::make_tuple(v.area, v.block, v.byte, v.bit < 0 ? 1 : 0, v.bit, v.size, v.line);
    };
    return key(a) < key(b);
}

int area_order(SymbolArea area) {
    switch (area) {
        case SymbolArea::kInput:
            return 0;
        case SymbolArea::kOutput:
            return 1;
        case SymbolArea::kMerker:
            return 2;
        default:
            return 3;
    }
}

// The profile's address: German letters, as its variable lines are written.
std::string profile_address(const SymbolAddress& at, int block) {
    std::string text;
    const std::string byte = std::to_string(at.byte);
    const std::string bit = std::to_string(at.bit);
    if (at.area == SymbolArea::kDataBlock) {
        text = "DB" + std::to_string(block) + ".DB" + std::string(1, at.size) + byte;
        return at.size == 'X' ? text + "." + bit : text;
    }
    const char letter = at.area == SymbolArea::kInput    ? 'E'
                        : at.area == SymbolArea::kOutput ? 'A'
                                                         : 'M';
    text = std::string(1, letter);
    return at.size == 'X' ? text + byte + "." + bit : text + std::string(1, at.size) + byte;
}

std::string request_text(int area, int block, int64_t first, int64_t last) {
    static const char* const kWords[] = {"Input", "Output", "Merkers"};
    const std::string range = ",Strt=" + std::to_string(first) + ",To=" + std::to_string(last);
    if (area < 3) {
        return std::string(kWords[area]) + range;
    }
    return "DBase=" + std::to_string(block) + range;
}

// Whether a symbol's area is read; false with `err` why not.
bool area_read(const Symbol& symbol, std::string* err) {
    switch (symbol.at.area) {
        case SymbolArea::kTimer:
            *err = "timers are not read";
            return false;
        case SymbolArea::kCounter:
            *err = "counters are not read";
            return false;
        case SymbolArea::kBlock:
            *err = "a block is not a variable";
            return false;
        case SymbolArea::kPeripheralInput:
        case SymbolArea::kPeripheralOutput:
            *err = "peripheral addresses are not read";
            return false;
        default:
            return true;
    }
}

std::string comment_line(const std::string& text) {
    return "# " + one_line(text);
}

}  // namespace

bool line_type(const std::string& type, char size, LineType* line, std::string* err) {
    std::string name = upper_ascii(trim_blanks(type));
    if (name.empty()) {
        name = default_type(size);
    } else if (name == "TOD") {
        name = "TIME_OF_DAY";
    } else if (name == "DT") {
        name = "DATE_AND_TIME";
    }
    for (const TypeRow& row : kTypes) {
        if (name == row.type) {
            if (row.size != size) {
                *err = "type " + name + " does not fit " + size_word(size);
                return false;
            }
            line->size = row.size;
            line->suffix = row.suffix;
            return true;
        }
    }
    *err = "type " + name + " is not read";
    return false;
}

std::string safe_name(const std::string& name, bool* changed) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == ';') {
            out += "\xEF\xBC\x9B";  // FULLWIDTH SEMICOLON
        } else if (c == '&') {
            out += "\xEF\xBC\x86";  // FULLWIDTH AMPERSAND
        } else if (c == '<') {
            out += "\xE2\x80\xB9";  // SINGLE LEFT-POINTING ANGLE QUOTATION MARK
        } else if (c == '>' && i >= 2 && name.compare(i - 2, 2, "]]") == 0) {
            out += "\xE2\x80\xBA";  // SINGLE RIGHT-POINTING ANGLE QUOTATION MARK
        } else {
            out += c;
        }
    }
    out = one_line(out);
    *changed = out != name;
    return out;
}

ComposedProfile compose_profile(const ImportedSymbols& imported, const ImportSettings& settings) {
    ComposedProfile result;
    std::vector<std::string> left_out;  // comment lines
    auto leave_out = [&](const std::string& where, const std::string& text) {
        result.messages.push_back(where + ": " + text + ", left out");
        left_out.push_back(comment_line(where + ": " + text));
        result.complete = false;
    };
    for (const ImportProblem& problem : imported.problems) {
        leave_out(problem.where, problem.text);
    }

    // Blocks named by symbol take their numbers from --db, then from a symbol table's blocks.
    std::map<std::string, int> numbers;
    for (const Symbol& symbol : imported.symbols) {
        if (symbol.at.area == SymbolArea::kBlock && symbol.at.block_kind == "DB" &&
            symbol.at.byte >= 0 && symbol.at.byte <= kHighestByte) {
            numbers.emplace(symbol.name, static_cast<int>(symbol.at.byte));
        }
    }
    for (const auto& [name, number] : settings.block_numbers) {
        numbers[name] = number;
    }

    std::vector<Variable> variables;
    std::set<std::string> lines_seen;
    for (const Symbol& symbol : imported.symbols) {
        const std::string what = symbol.name + " (" + symbol.address + "): ";
        std::string err;
        if (!area_read(symbol, &err)) {
            leave_out(symbol.where, what + err);
            continue;
        }
        if (!symbol.left_out.empty()) {
            leave_out(symbol.where, what + symbol.left_out);
            continue;
        }
        int block = symbol.at.block;
        if (symbol.at.area == SymbolArea::kDataBlock && block < 0) {
            const auto found = numbers.find(symbol.block_name);
            if (found == numbers.end()) {
                leave_out(symbol.where, what + "data block \"" + symbol.block_name +
                                            "\" has no number: give --db " + symbol.block_name +
                                            "=NUMBER or its symbol table");
                continue;
            }
            block = found->second;
        }
        LineType type;
        if (!line_type(symbol.type, symbol.at.size, &type, &err)) {
            leave_out(symbol.where, what + err);
            continue;
        }
        if (symbol.at.byte > kHighestByte) {
            leave_out(symbol.where, what + "address above 65535");
            continue;
        }
        const std::string address = profile_address(symbol.at, block);
        bool changed = false;
        std::string name = safe_name(symbol.name.empty() ? address : symbol.name, &changed);
        const std::size_t room = kItemLength - address.size() - 2 - type.suffix.size();
        if (name.size() > room) {
            name = std::string(trim_blanks(utf8_cut(name, room)));
            changed = true;
        }
        if (changed) {
            result.messages.push_back(symbol.where + ": name \"" + one_line(symbol.name) +
                                      "\" written as \"" + name + "\"");
        }
        std::string line = "* " + address;
        line += ": ";
        line += name;
        line += type.suffix;
        if (!lines_seen.insert(line).second) {
            leave_out(symbol.where, what + "the same address and name stand before");
            continue;
        }
        Variable variable;
        variable.area = area_order(symbol.at.area);
        variable.block = symbol.at.area == SymbolArea::kDataBlock ? block : -1;
        variable.byte = symbol.at.byte;
        variable.bit = symbol.at.size == 'X' ? symbol.at.bit : -1;
        variable.size = symbol.at.size;
        variable.line = std::move(line);
        variable.comment = one_line(symbol.comment);
        variable.where = symbol.where;
        variables.push_back(std::move(variable));
    }
    std::stable_sort(variables.begin(), variables.end(), scan_order);

    // One request per area or block, split where it would read more than a request may, but
    // never within one byte address, since a request's range counts whole bytes.
    struct Group {
        std::string request;
        std::size_t first = 0;
        std::size_t end = 0;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < variables.size();) {
        std::size_t run_end = i;
        while (run_end < variables.size() && variables[run_end].area == variables[i].area &&
               variables[run_end].block == variables[i].block) {
            ++run_end;
        }
        for (std::size_t first = i; first < run_end;) {
            std::size_t end = std::min(first + kRequestVariables, run_end);
            std::size_t boundary = end;
            while (boundary < run_end && boundary > first &&
                   variables[boundary].byte == variables[boundary - 1].byte) {
                --boundary;
            }
            if (boundary > first) {
                end = boundary;
            }
            groups.push_back({request_text(variables[first].area, variables[first].block,
                                           variables[first].byte, variables[end - 1].byte),
                              first, end});
            first = end;
        }
        i = run_end;
    }

    std::vector<std::string> out;
    std::string from;
    for (const std::string& source : settings.sources) {
        from += (from.empty() ? "" : ", ") + source;
    }
    out.push_back(comment_line("Profile written by pelorin --import from " + from));
    out.push_back("#");
    out.push_back("# Requests that read every variable, one per area or data block:");
    for (const Group& group : groups) {
        out.push_back("#   " + group.request);
        result.messages.push_back("request: " + group.request);
    }
    out.push_back("#");
    bool name_changed = false;
    const std::string description = safe_name(settings.description, &name_changed);
    out.push_back("Description: " + std::string(utf8_cut(description, kItemLength)));
    const bool has_address = !settings.address.empty();
    const bool has_rack_slot = !settings.rack.empty() && !settings.slot.empty();
    if (!has_address) {
        out.push_back("# Fill in the controller's address" +
                      std::string(settings.logo ? "" : ", rack and slot") +
                      ", and take away the \"# \" before each:");
        result.messages.push_back(
            "no --address: the header's address" +
            std::string(settings.logo ? " is a comment" : ", rack and slot are comments") +
            " to fill in");
    }
    out.push_back((has_address ? "" : "# ") + std::string("IP-Addr....: ") + settings.address);
    if (settings.logo) {
        out.push_back("SPS-Rack...: 0");
        out.push_back("SPS-Slot...: 0");
        out.push_back("SPS-Type...: LOGO!");
        out.push_back("SPS-Local..: 01.00");
        out.push_back("SPS-Remote.: 02.00");
    } else {
        out.push_back((has_rack_slot ? "" : "# ") + std::string("SPS-Rack...: ") + settings.rack);
        out.push_back((has_rack_slot ? "" : "# ") + std::string("SPS-Slot...: ") + settings.slot);
    }
    for (const Group& group : groups) {
        out.push_back("");
        out.push_back("# " + group.request);
        for (std::size_t i = group.first; i < group.end; ++i) {
            if (!variables[i].comment.empty()) {
                out.push_back(comment_line(variables[i].comment));
            }
            out.push_back(variables[i].line);
        }
    }
    if (!left_out.empty()) {
        out.push_back("");
        out.push_back("# Left out:");
        out.insert(out.end(), left_out.begin(), left_out.end());
    }
    for (const std::string& line : out) {
        result.text += line;
        result.text += "\r\n";
    }
    return result;
}

}  // namespace pelorin
