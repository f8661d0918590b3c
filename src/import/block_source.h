// Data block sources, as "Generate source" writes them in STEP 7 (DATA_BLOCK DB 20 ... STRUCT
// ... END_STRUCT ; BEGIN ... END_DATA_BLOCK) and in TIA Portal (DATA_BLOCK "Tanks" with its
// attributes, VAR ... END_VAR), with their TYPE ... END_TYPE user types. Every element gets
// the address at which standard (non-optimized) block access lays it out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/symbol.h"

namespace pelorin {

struct SourceText {
    std::string file;  // for messages
    std::string text;  // UTF-8
};

// The elements of every DATA_BLOCK in `sources`, as symbols of the area kDataBlock, in the
// order of their blocks and offsets. A block's user types may be declared in any of the
// sources. A block that cannot be laid out (optimized access, an unknown type, an instance
// block) gives one problem naming it and no symbols.
ImportedSymbols read_block_sources(const std::vector<SourceText>& sources);

// Whether the text holds a DATA_BLOCK or a TYPE declaration.
bool looks_like_block_source(std::string_view text);

}  // namespace pelorin
