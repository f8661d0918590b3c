// The addresses of STEP 7 symbol tables and TIA Portal tag tables, in both mnemonics: German
// (E, A, M, PEW, Z) and English (I, Q, M, PIW, C), with or without a blank ("MW 10", "MW10"),
// and TIA's "%IW2", "%E0.0", "%Q4.1", "%MD10", "%IW64:P".
#pragma once

#include <string>
#include <string_view>

#include "import/symbol.h"

namespace pelorin {

// False with `err` set when `text` is no address of these forms.
bool parse_symbol_address(std::string_view text, SymbolAddress* at, std::string* err);

}  // namespace pelorin
