// The cells of one sheet of an xlsx workbook, read from its bytes through minizip and expat:
// shared strings, inline strings and numbers as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/tag_table.h"

namespace pelorin {

// Whether the bytes begin as a zip archive does.
bool looks_like_zip(std::string_view bytes);

// The rows of the sheet named `sheet`, each with its cells from column A on (a cell the row
// skips is empty). False with `err` set when the bytes are no readable workbook (a truncated
// file among them) or it has no sheet of that name.
bool read_xlsx_sheet(std::string_view bytes, const std::string& sheet, std::vector<TableRow>* rows,
                     std::string* err);

}  // namespace pelorin
