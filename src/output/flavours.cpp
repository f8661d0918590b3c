// The table of flavours: a new monitor's format is one row here and one writer.
#include "output/flavours.h"

#include <array>

namespace pelorin {

namespace {

const std::array<Flavour, 7> kFlavours = {{
    {"prtg", InstallKind::kPrtg, make_xml_writer, kPrtgChannels, 0},
    {"client", InstallKind::kClient, make_xml_writer, kPrtgChannels, 0},
    {"statistic", InstallKind::kStatistic, make_statistic_writer, kPrtgChannels,
     kStatisticChannels},
    {"context", InstallKind::kContext, make_context_writer, kPrtgChannels, 0},
    {"nagios", InstallKind::kNagios, make_plugin_writer, 0, 0},
    // No monitor of ours behind them limits the channels.
    {"prometheus", InstallKind::kPrometheus, make_prometheus_writer, 0, 0},
    {"influx", InstallKind::kInflux, make_influx_writer, 0, 0},
}};

}  // namespace

std::optional<InstallKind> kind_named(std::string_view word) {
    for (const Flavour& flavour : kFlavours) {
        if (flavour.word == word) {
            return flavour.kind;
        }
    }
    return std::nullopt;
}

std::string kind_words() {
    std::string words;
    for (const Flavour& flavour : kFlavours) {
        words += (words.empty() ? "" : ", ") + std::string(flavour.word);
    }
    return words;
}

const Flavour& flavour_of(InstallKind kind) {
    for (const Flavour& flavour : kFlavours) {
        if (flavour.kind == kind) {
            return flavour;
        }
    }
    return kFlavours[0];
}

}  // namespace pelorin
