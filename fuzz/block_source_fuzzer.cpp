// Data block sources, one made of the input's bytes: whatever they hold, every element lies
// where standard block access could put it, and a text that gives elements is one the reader
// recognises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/block_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace pelorin;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ImportedSymbols got = read_block_sources({{"f.db", text}});
    for (const Symbol& s : got.symbols) {
        const SymbolAddress& at = s.at;
        const bool bit_ok = at.size == 'X' ? at.bit >= 0 && at.bit <= 7 : at.bit == 0;
        // Only BOOLs and one-byte types may take an odd byte.
        const bool even = at.byte % 2 == 0;
        const bool byte_ok = at.size == 'X' || at.size == 'B' || even;
        if (at.area != SymbolArea::kDataBlock || at.byte < 0 || !bit_ok || !byte_ok ||
            s.name.empty() || s.type.empty() || s.where.rfind("f.db:", 0) != 0 ||
            (at.block < 0) == s.block_name.empty()) {
            std::abort();
        }
    }
    for (const ImportProblem& p : got.problems) {
        if (p.where.rfind("f.db:", 0) != 0 || p.text.empty()) {
            std::abort();
        }
    }
    if (!got.symbols.empty() && !looks_like_block_source(text)) {
        std::abort();
    }
    return 0;
}
