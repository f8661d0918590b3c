// The profile made from imported symbols: one variable line per readable symbol, sorted as a
// scan reads, every other symbol named with its reason, and the requests that read them all.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "import/symbol.h"

namespace pelorin {

struct ImportSettings {
    std::vector<std::string> sources;  // the file names, for the profile's first comment
    std::string description;
    // The header is written when an address is given (with rack and slot for an S7
    // controller); otherwise its lines stand as comments to fill in.
    std::string address;
    std::string rack;
    std::string slot;
    bool logo = false;
    std::map<std::string, int> block_numbers;  // --db NAME=NUMBER
};

struct ComposedProfile {
    std::string text;                   // the profile, UTF-8, CR LF line ends
    std::vector<std::string> messages;  // for standard error, one a line
    bool complete = true;               // false when a symbol or a line was left out
};

ComposedProfile compose_profile(const ImportedSymbols& imported, const ImportSettings& settings);

// The profile line's size and type for a symbol's Siemens type, e.g. "* MW10: Name;Type=Int";
// false with `err` set when the type is not read or does not fit the size.
struct LineType {
    char size = 0;       // 'X', 'B', 'W' or 'D'
    std::string suffix;  // after the name: ";", ";;Real", ";Type=Int"
};
bool line_type(const std::string& type, char size, LineType* line, std::string* err);

// A name as it can stand in a variable line and in every kind's document: a ';' (which ends
// the name), '&', '<' and "]]>" (which break PRTG's XML) take their look-alikes, control
// characters become blanks. Sets `changed` when the name is not the one given.
std::string safe_name(const std::string& name, bool* changed);

}  // namespace pelorin
