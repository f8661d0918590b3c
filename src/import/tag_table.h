// TIA Portal PLC tag tables: the rows of the "PLC Tags" sheet (from the xlsx that "Export"
// writes, see xlsx.h) or of the same table saved as CSV. Columns are found by their header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/symbol.h"

namespace pelorin {

struct TableRow {
    int line = 0;  // the row's number in its file, for messages
    std::vector<std::string> cells;
};

// The first row is the header; it must name at least "Name" and "Logical Address". False with
// `err` set when it does not.
bool read_tag_rows(const std::vector<TableRow>& rows, const std::string& file, ImportedSymbols* out,
                   std::string* err);

// The table as CSV, separated by ',' or ';' (as the header line shows), fields optionally in
// double quotes. False with `err` set when it is no tag table.
bool read_tag_csv(std::string_view bytes, const std::string& file, ImportedSymbols* out,
                  std::string* err);

// Whether the bytes look like a tag table saved as CSV: a header line naming "Name" and
// "Logical Address".
bool looks_like_tag_csv(std::string_view bytes);

}  // namespace pelorin
