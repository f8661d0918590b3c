// The LOGO! presets: a module's inputs, outputs, flags and analogue values at its VM
// addresses, read as data block 1 (its V memory), named as LOGO! Soft Comfort names them.
#pragma once

#include <string>

#include "import/symbol.h"

namespace pelorin {

// `model` is "0BA7" or "0BA8" (LOGO! 8). False with `err` set for any other.
bool logo_symbols(const std::string& model, ImportedSymbols* out, std::string* err);

}  // namespace pelorin
