// STEP 7 V5 symbol table exports ("Symbol Table > Export"), each read from the file's bytes:
// .SDF (four quoted fields), .SEQ (TAB address TAB symbol TAB comment) and .ASC (fixed
// records). Lines end with CR LF; the text is UTF-8 when valid, otherwise Windows-1252.
// `file` names the source in every "FILE:LINE" of the result.
#pragma once

#include <string>
#include <string_view>

#include "import/symbol.h"

namespace pelorin {

ImportedSymbols read_sdf(std::string_view bytes, const std::string& file);
ImportedSymbols read_seq(std::string_view bytes, const std::string& file);
ImportedSymbols read_asc(std::string_view bytes, const std::string& file);

// Which of the three the bytes are, by their content; kNone when none.
enum class SymbolTableFormat { kNone, kSdf, kSeq, kAsc };
SymbolTableFormat symbol_table_format(std::string_view bytes);

}  // namespace pelorin
