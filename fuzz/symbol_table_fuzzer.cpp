// The STEP 7 symbol table readers over any bytes: each of the three reads every input, and
// what they give must hold what the profile writer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/encoding.h"
#include "import/symbol_table.h"

namespace {

// Every text is valid UTF-8 (the file was decoded once, then cut only at ASCII), every symbol
// and problem names its line, and a bit address has a bit of a byte.
void check(const pelorin::ImportedSymbols& imported) {
    for (const pelorin::Symbol& s : imported.symbols) {
        if (!pelorin::is_valid_utf8(s.name) || !pelorin::is_valid_utf8(s.comment) ||
            !pelorin::is_valid_utf8(s.type) || !pelorin::is_valid_utf8(s.address) ||
            s.name.empty() || s.where.rfind("f:", 0) != 0 ||
            (s.at.size == 'X' && (s.at.bit < 0 || s.at.bit > 7)) || s.at.byte < 0) {
            std::abort();
        }
    }
    for (const pelorin::ImportProblem& p : imported.problems) {
        if (p.where.rfind("f:", 0) != 0 || p.text.empty() || !pelorin::is_valid_utf8(p.text)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static_cast<void>(pelorin::symbol_table_format(bytes));
    check(pelorin::read_sdf(bytes, "f"));
    check(pelorin::read_seq(bytes, "f"));
    check(pelorin::read_asc(bytes, "f"));
    return 0;
}
