// What every reader of an engineering export gives: symbols with their addresses, and the
// problems of lines that could not be read. Readers take bytes and give these; the profile is
// made from them in one place (compose.h), so every reader is a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin {

// The memory a symbol's address names.
enum class SymbolArea {
    kInput,             // I / E
    kOutput,            // Q / A
    kMerker,            // M
    kDataBlock,         // an element of a data block (DB20.DBW2, or laid out from its source)
    kPeripheralInput,   // PIB, PIW, PID / PEB, PEW, PED, or TIA's %IW2:P
    kPeripheralOutput,  // PQB, PQW, PQD / PAB, PAW, PAD, or TIA's %QW2:P
    kTimer,             // T 1
    kCounter,           // C 1 / Z 1
    kBlock,             // a block or type: DB 20, FB 1, FC 1, OB 1, SFB, SFC, UDT 1, VAT 1
};

// A symbol's address, read.
struct SymbolAddress {
    SymbolArea area = SymbolArea::kMerker;
    // 'X' a bit, 'B' a byte, 'W' a word, 'D' a double word; 0 for timers, counters and blocks.
    char size = 0;
    // The byte address; for timers, counters and blocks their number. Wide, so that an
    // address above 65535 is kept and named rather than cut.
    int64_t byte = 0;
    int bit = 0;             // 0 to 7, for size 'X'
    int block = -1;          // the data block of a block element; -1 when not known by number
    std::string block_kind;  // for kBlock: "DB", "FB", "FC", "OB", "SFB", "SFC", "UDT", "VAT"
};

struct Symbol {
    std::string name;     // the symbol, or a block element's path ("Tanks.Level[3]"); UTF-8
    std::string address;  // the address as the source writes it, for messages ("MW 10")
    // The data type in upper case, as the source writes it ("INT", "STRING[10]", "FB 1");
    // empty when the source gives none (STEP 7's .SEQ).
    std::string type;
    std::string comment;  // UTF-8; empty when there is none
    std::string where;    // "FILE:LINE", for messages
    SymbolAddress at;
    // A block element of a block known only by its symbol ("Tanks"): at.block is -1 and the
    // number comes from --db or from a symbol table's "DB 20" entry of that name.
    std::string block_name;
    // Why this symbol cannot be read though its source names it (a STRING, an optimized
    // block's element); empty when nothing in the source stands against it.
    std::string left_out;
};

// A line or a block that a reader could not take, with its reason. It is named in the profile
// and on standard error, and makes the import end with exit code 1.
struct ImportProblem {
    std::string where;  // "FILE:LINE", or "FILE" for the whole file
    std::string text;
};

// What a reader gives for one source.
struct ImportedSymbols {
    std::vector<Symbol> symbols;
    std::vector<ImportProblem> problems;
};

}  // namespace pelorin
