// One run of the sensor, from the command line to the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/environment.h"

namespace pelorin {

// `arguments` are the command-line arguments after the program name.
// Every error is told on standard output; the exit code is always 0.
int run(Environment& env, const std::vector<std::string>& arguments);

// Steps the profile check shares with a run.

// Finds the installation directory and kind and the profile (arguments[0]) in it, and sets
// the request line; the start error's message, or empty.
std::string find_profile(RunContext& ctx, const std::vector<std::string>& arguments);
// The run's time budget in seconds: the profile's "SPS-Timeout: " value, digits only, 1 to
// 900, or the default when the key is absent.
std::optional<int32_t> run_budget(const std::optional<std::string>& text);
// Whether reads are batched: the profile's "SPS-Reads..: " value, exactly "single" or
// "batch", or single when the key is absent.
std::optional<bool> batch_reads(const std::optional<std::string>& text);

}  // namespace pelorin
