// The VM map of each LOGO! generation, as its manual lists it.
#include "import/logo.h"

namespace pelorin {

namespace {

struct Region {
    const char* prefix;  // the channel names: I1, I2, ...
    bool bits;           // digital: one bit each from bit 0 of the first byte; else words
    int first_byte;      // VB or VW address of the region
    int bytes;           // what the region holds
    int count;           // what the module has, never more than the region holds
};

constexpr Region kLogo7[] = {
    {"I", true, 923, 3, 24},  {"AI", false, 926, 16, 8}, {"Q", true, 942, 2, 16},
    {"AQ", false, 944, 4, 2}, {"M", true, 948, 4, 27},   {"AM", false, 952, 32, 16},
};

constexpr Region kLogo8[] = {
    {"I", true, 1024, 8, 24},     {"AI", false, 1032, 32, 8},    {"Q", true, 1064, 8, 20},
    {"AQ", false, 1072, 32, 8},   {"M", true, 1104, 14, 64},     {"AM", false, 1118, 128, 64},
    {"NI", true, 1246, 16, 64},   {"NAI", false, 1262, 128, 32}, {"NQ", true, 1390, 16, 64},
    {"NAQ", false, 1406, 64, 16},
};

template <std::size_t N>
void add_regions(const Region (&regions)[N], const std::string& where, ImportedSymbols* out) {
    for (const Region& region : regions) {
        for (int i = 0; i < region.count; ++i) {
            Symbol symbol;
            symbol.name = region.prefix + std::to_string(i + 1);
            symbol.where = where;
            symbol.at.area = SymbolArea::kDataBlock;
            symbol.at.block = 1;
            if (region.bits) {
                symbol.at.size = 'X';
                symbol.at.byte = region.first_byte + i / 8;
                symbol.at.bit = i % 8;
                symbol.type = "BOOL";
                symbol.address =
                    "V" + std::to_string(symbol.at.byte) + "." + std::to_string(symbol.at.bit);
            } else {
                // Analogue values are signed: a flag may hold a negative one.
                symbol.at.size = 'W';
                symbol.at.byte = region.first_byte + 2 * i;
                symbol.type = "INT";
                symbol.address = "VW" + std::to_string(symbol.at.byte);
            }
            out->symbols.push_back(std::move(symbol));
        }
    }
}

}  // namespace

bool logo_symbols(const std::string& model, ImportedSymbols* out, std::string* err) {
    const std::string where = "--logo " + model;
    if (model == "0BA7") {
        add_regions(kLogo7, where, out);
        return true;
    }
    if (model == "0BA8") {
        add_regions(kLogo8, where, out);
        return true;
    }
    *err = "LOGO! model \"" + model + "\" unknown: 0BA7 or 0BA8 (LOGO! 8)";
    return false;
}

}  // namespace pelorin
