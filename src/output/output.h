// Everything the run writes to standard output, in the flavour of the
// installation kind: PRTG's EXE/XML document, "Statistic."/"Message." pairs,
// or "ConText." lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

void write_channel(RunContext& ctx, std::string_view name, std::string_view value,
                   std::string_view unit, const ChannelSettings& settings);

std::string channel_key(std::string_view name);

}  // namespace pelorin
