// The server's scan query, as a client sends it after the "?": whatever it holds, a profile
// name that passes is a plain file name, and the request and kind that pass are whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serve/scan_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace pelorin;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const ScanQuery query = parse_scan_query(input);
    if (query.problem != QueryProblem::kProfileNotPlain) {
        const std::string_view name = query.profile;
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
            std::abort();
        }
    }
    if (query.problem == QueryProblem::kNone &&
        (query.request.empty() || query.request.find('\0') != std::string::npos)) {
        std::abort();
    }
    // Decoding never grows a text.
    const auto decoded = decode_query_part(input);
    if (decoded && decoded->size() > input.size()) {
        std::abort();
    }
    return 0;
}
