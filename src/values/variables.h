// The variable loop: every selected variable read, dumped, decoded and
// reported as a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "values/options.h"

namespace pelorin {

// Reads singly, or, when batch_reads is set, in planned multi-item requests that give each
// variable the bytes, entry and trace lines of its single read.
void read_variables(RunContext& ctx);

// Areas and data blocks that PUT/GET reaches end at this byte.
constexpr int32_t kMaxByteAddress = 65535;

enum class AddressProblem { none, invalid, above_65535, bit_above_7 };

// The byte address of a selected variable: decimal digits before the first ":", for a bit
// followed by "." and one bit digit 0 to 7.
AddressProblem parse_address(std::string_view item, int32_t& address);

// Reads one variable (the selected variable `item`, read code in area_code). A variable
// with options is decoded and reported by its `format`.
void read_variable(RunContext& ctx, const std::string& item, int32_t start, int32_t items,
                   int32_t size, int32_t block, const VariableFormat* format = nullptr);

// Sets hex_image and traces the dump lines of the bytes.
void hex_dump(RunContext& ctx, const uint8_t* bytes, std::size_t count);

}  // namespace pelorin
