// The sources of one import, each read by its content, not its file name.
#pragma once

#include <string>
#include <vector>

#include "import/symbol.h"

namespace pelorin {

struct SourceFile {
    std::string file;   // as messages name it
    std::string bytes;  // the whole file
};

// The symbols of every source; data block sources are read together, since a block's user
// types may stand in another of them. False with `err` naming the file and the cause when one
// is of no known format or cannot be read as its format.
bool read_sources(const std::vector<SourceFile>& files, ImportedSymbols* out, std::string* err);

}  // namespace pelorin
