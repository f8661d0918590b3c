// The TIA Portal tag table as CSV over any bytes: what the sniffing takes for a tag table
// must read as one, and what is read must hold what the profile writer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/encoding.h"
#include "import/tag_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool looks = pelorin::looks_like_tag_csv(bytes);
    pelorin::ImportedSymbols imported;
    std::string err;
    const bool read = pelorin::read_tag_csv(bytes, "f", &imported, &err);
    if ((looks && !read) || (!read && err.empty()) || (!read && !imported.symbols.empty())) {
        std::abort();
    }
    for (const pelorin::Symbol& s : imported.symbols) {
        if (!pelorin::is_valid_utf8(s.name) || !pelorin::is_valid_utf8(s.comment) ||
            !pelorin::is_valid_utf8(s.type) || s.name.empty() || s.where.rfind("f:", 0) != 0 ||
            (s.at.size == 'X' && (s.at.bit < 0 || s.at.bit > 7))) {
            std::abort();
        }
    }
    for (const pelorin::ImportProblem& p : imported.problems) {
        if (p.where.rfind("f:", 0) != 0 || p.text.empty()) {
            std::abort();
        }
    }
    return 0;
}
