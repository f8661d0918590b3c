// The output flavours by installation kind: one table row and one writer each.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/setup.h"
#include "core/writer.h"

namespace pelorin {

// The statistic monitor takes no more channels per run.
constexpr std::size_t kStatisticChannels = 10;
// PRTG supports this many channels per sensor.
constexpr std::size_t kPrtgChannels = 50;

struct Flavour {
    std::string_view word;  // as Pelorin.Kind names the kind
    InstallKind kind;
    std::unique_ptr<Writer> (*make_writer)(const WriterSetup& setup);
    // The channels one run may show: PRTG's limit, and a monitor's own (0: none). The profile
    // check warns beyond them.
    std::size_t prtg_channels;
    std::size_t shown_channels;
};

// The kind a word names, if any.
std::optional<InstallKind> kind_named(std::string_view word);
const Flavour& flavour_of(InstallKind kind);
// Every kind's word, as a list for a person: "prtg, client, ...".
std::string kind_words();

std::unique_ptr<Writer> make_xml_writer(const WriterSetup& setup);
std::unique_ptr<Writer> make_statistic_writer(const WriterSetup& setup);
std::unique_ptr<Writer> make_context_writer(const WriterSetup& setup);
std::unique_ptr<Writer> make_plugin_writer(const WriterSetup& setup);
std::unique_ptr<Writer> make_prometheus_writer(const WriterSetup& setup);
std::unique_ptr<Writer> make_influx_writer(const WriterSetup& setup);

}  // namespace pelorin
