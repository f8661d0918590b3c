// The header rules: which header values a run needs and what it makes of them. The run ends
// with error 1007 on any problem; the profile check names each at its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace pelorin {

// Every header key is this wide: the key text and ": ".
constexpr std::size_t kHeaderKeyLength = 13;

// The header key `line` begins with, if it is one the profile reader takes.
std::optional<std::string_view> header_key(std::string_view line);

// Takes the value of a header line into the run record; other lines leave it as it is.
void take_header(RunContext& ctx, std::string_view line);

struct HeaderProblem {
    std::string_view key;
    std::string value;
    bool given = false;  // false: the key is missing
};

// The problems of the header values a run needs, in the order of their keys.
std::vector<HeaderProblem> header_problems(const RunContext& ctx);

// Sets rack, slot, the run budget, the read mode and the controller type's form from the
// header's texts; only when header_problems finds none.
void apply_header(RunContext& ctx);

// The run's time budget in seconds: the profile's "SPS-Timeout: " value, digits only, 1 to
// 900, or the default when the key is absent.
std::optional<int32_t> run_budget(const std::optional<std::string>& text);
// Whether reads are batched: the profile's "SPS-Reads..: " value, exactly "single" or
// "batch", or single when the key is absent.
std::optional<bool> batch_reads(const std::optional<std::string>& text);

}  // namespace pelorin
