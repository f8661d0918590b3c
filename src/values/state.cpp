// The operating state channel.
#include "values/state.h"

namespace pelorin {

namespace {

constexpr std::string_view kName = "CPU state";
constexpr std::string_view kLookup = "pelorin.cpustate";

}  // namespace

std::string_view cpu_state_text(int status) {
    switch (status) {
        case kCpuRun:
            return "RUN";
        case kCpuStop:
            return "STOP";
        default:
            return "unknown";
    }
}

Channel cpu_state_channel(int status) {
    // Any other number a library gives is unknown, as the lookup knows only these three.
    const int shown = status == kCpuRun || status == kCpuStop ? status : kCpuUnknown;
    Channel channel;
    channel.kind = ChannelKind::kCpuState;
    channel.name = std::string(kName);
    channel.label = channel.name;
    channel.value = std::to_string(shown);
    channel.number = shown;
    channel.unit = std::string(cpu_state_text(shown));
    channel.settings.value_lookup = Setting{std::string(kLookup), std::nullopt};
    return channel;
}

Channel unread_cpu_state(ReadState state, std::string message) {
    Channel channel;
    channel.kind = ChannelKind::kCpuState;
    channel.name = std::string(kName);
    channel.label = channel.name;
    channel.settings.value_lookup = Setting{std::string(kLookup), std::nullopt};
    channel.state = state;
    channel.message = std::move(message);
    channel.entry_kind = EntryKind::kState;
    return channel;
}

}  // namespace pelorin
