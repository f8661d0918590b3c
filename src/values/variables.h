// The variable loop: every selected variable read, dumped, decoded and
// reported as a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "values/options.h"

namespace pelorin {

void read_variables(RunContext& ctx);

// Reads one variable (the selected variable `item`, read code in area_code). A variable
// with options is decoded and reported by its `spec`.
void read_variable(RunContext& ctx, const std::string& item, int32_t start, int32_t items,
                   int32_t size, int32_t block, const VariableSpec* spec = nullptr);

// Sets hex_image and traces the dump lines of the bytes.
void hex_dump(RunContext& ctx, const uint8_t* bytes, std::size_t count);

}  // namespace pelorin
