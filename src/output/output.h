// Everything the run writes to standard output, in the flavour of the
// installation kind: PRTG's EXE/XML document, "Statistic."/"Message." pairs,
// or "ConText." lines.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"

namespace pelorin {

void open_document(RunContext& ctx);
void close_document(RunContext& ctx);
// A whole result by itself, for errors before the controller connection.
void report_start_error(RunContext& ctx, std::string_view message);
void report_error(RunContext& ctx, std::string_view message);
// Also ends the connection, frees the client and closes the trace log.
void report_fatal(RunContext& ctx, std::string_view message);
void write_summary(RunContext& ctx, std::string_view summary);
// `is_real` marks a floating-point channel, which PRTG must be told about.
void write_channel(RunContext& ctx, std::string_view name, std::string_view value,
                   std::string_view unit, bool is_real = false);

// What a variable's options tell PRTG about its channel. Only the XML flavour shows them.
struct ChannelSettings {
    std::string unit_kind;  // a PRTG unit other than Custom; empty: the unit text as today
    bool is_float = false;
    std::optional<std::string> limit_max_error;
    std::optional<std::string> limit_max_warning;
    std::optional<std::string> limit_min_warning;
    std::optional<std::string> limit_min_error;
    std::optional<std::string> limit_error_msg;
    std::optional<std::string> limit_warning_msg;
    std::optional<std::string> value_lookup;
};

// The settings written as elements of their own, by PRTG key, in the document's order: the
// four limits (numbers), the two limit messages, the value lookup. Const or not, as given.
constexpr std::size_t kLimitNumbers = 4;
template <typename Settings>
auto channel_setting_fields(Settings& s) {
    using Field = decltype(&s.value_lookup);
    return std::array<std::pair<const char*, Field>, 7>{{{"LimitMaxError", &s.limit_max_error},
                                                         {"LimitMaxWarning", &s.limit_max_warning},
                                                         {"LimitMinWarning", &s.limit_min_warning},
                                                         {"LimitMinError", &s.limit_min_error},
                                                         {"LimitErrorMsg", &s.limit_error_msg},
                                                         {"LimitWarningMsg", &s.limit_warning_msg},
                                                         {"ValueLookup", &s.value_lookup}}};
}

// The statistic monitor takes no more channels per run.
constexpr std::size_t kStatisticChannels = 10;

void write_channel(RunContext& ctx, std::string_view name, std::string_view value,
                   std::string_view unit, const ChannelSettings& settings);

std::string channel_key(std::string_view name);

}  // namespace pelorin
