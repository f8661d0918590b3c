// The xlsx reader over any bytes: it fails with a reason and no rows, or gives rows that a
// sheet can hold (no row beyond the last a sheet has, none wider than column XFD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "import/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<pelorin::TableRow> rows;
    std::string err;
    if (!pelorin::read_xlsx_sheet(bytes, "PLC Tags", &rows, &err)) {
        if (err.empty() || !rows.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const pelorin::TableRow& row : rows) {
        if (row.line < 1 || row.line > 1048576 || row.cells.size() > 16384) {
            std::abort();
        }
    }
    return 0;
}
