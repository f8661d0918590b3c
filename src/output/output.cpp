// The three output flavours: document, channels, summary and error reports.
#include "output/output.h"

#include "core/text.h"
#include "output/trace.h"

namespace pelorin {

namespace {

enum class Flavour { xml, statistic, context };

Flavour flavour_of(const RunContext& ctx) {
    switch (ctx.install_kind) {
        case InstallKind::statistic:
            return Flavour::statistic;
        case InstallKind::context:
            return Flavour::context;
        case InstallKind::prtg:
        case InstallKind::client:
            break;
    }
    return Flavour::xml;
}

// Every output line ends with CR LF, on every platform.
void line(RunContext& ctx, std::string_view text = {}) {
    std::string bytes;
    bytes.reserve(text.size() + 2);
    bytes.append(text);
    blank_controls(bytes);
    bytes.append("\r\n");
    ctx.env.write_output(bytes);
}

void error_entry(RunContext& ctx, std::string_view message) {
    const std::string text = trim(message);
    if (flavour_of(ctx) == Flavour::xml) {
        line(ctx, "<Error>1</Error>");
        line(ctx, "<Text>" + text + "</Text>");
        line(ctx);
    } else {
        line(ctx, "# Error: " + text);
    }
}

}  // namespace

void open_document(RunContext& ctx) {
    if (flavour_of(ctx) == Flavour::xml) {
        line(ctx);
        line(ctx, "<Prtg>");
    }
}

void close_document(RunContext& ctx) {
    if (flavour_of(ctx) == Flavour::xml) {
        line(ctx);
        line(ctx, "</Prtg>");
    }
    line(ctx);
}

void report_start_error(RunContext& ctx, std::string_view message) {
    if (flavour_of(ctx) != Flavour::xml) {
        line(ctx, message);
        return;
    }
    line(ctx, "<Prtg>");
    line(ctx);
    line(ctx, "<Error>1</Error>");
    line(ctx, "<Text>" + trim(message) + "</Text>");
    line(ctx);
    line(ctx, "</Prtg>");
}

void report_error(RunContext& ctx, std::string_view message) {
    ctx.error_flag = true;
    error_entry(ctx, message);
}

void report_fatal(RunContext& ctx, std::string_view message) {
    ctx.error_flag = true;
    trace(ctx, "SPS " + std::string(message));
    if (flavour_of(ctx) == Flavour::xml) {
        line(ctx, "<Error>1</Error>");
        line(ctx, "<Text>" + trim(message) + "</Text>");
        line(ctx);
        line(ctx, "</Prtg>");
    } else {
        line(ctx, "# Error: " + trim(message));
    }
    if (ctx.plc_client) {
        ctx.plc_client->Disconnect();
    }
    trace(ctx, "SPS Ending Connection...");
    ctx.plc_client.reset();
    close_trace_log(ctx);
}

void write_summary(RunContext& ctx, std::string_view summary) {
    const std::string text = trim(summary);
    if (flavour_of(ctx) == Flavour::xml) {
        line(ctx);
        line(ctx, "<Text>" + text + "</Text>");
    } else {
        line(ctx, "# " + text);
    }
}

void write_channel(RunContext& ctx, std::string_view name, std::string_view value,
                   std::string_view unit, bool is_real) {
    ChannelSettings settings;
    settings.is_float = is_real;
    write_channel(ctx, name, value, unit, settings);
}

void write_channel(RunContext& ctx, std::string_view name_text, std::string_view value,
                   std::string_view unit, const ChannelSettings& settings) {
    ++ctx.channel_count;
    // Blanked before the key is built, so the key turns them into "_" like any blank.
    std::string name(name_text);
    blank_controls(name);
    const std::string shown_unit = unit.empty() ? std::string("#") : std::string(unit);
    switch (flavour_of(ctx)) {
        case Flavour::xml: {
            line(ctx);
            line(ctx, "<Result><Channel>" + name + "</Channel>");
            if (!settings.unit_kind.empty()) {
                line(ctx, "<Unit>" + settings.unit_kind + "</Unit>");
            } else if (!unit.empty()) {
                line(ctx, "<Unit>Custom</Unit>");
                line(ctx, "<CustomUnit>" + std::string(unit) + "</CustomUnit>");
            }
            if (settings.is_float) {
                line(ctx, "<Float>1</Float>");
            }
            // Any limit switches the limits on, before the value lookup.
            bool limited = false;
            const auto fields = channel_setting_fields(settings);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const auto& [tag, text] = fields[i];
                if (i + 1 == fields.size() && limited) {
                    line(ctx, "<LimitMode>1</LimitMode>");
                }
                if (*text) {
                    line(ctx, std::string("<") + tag + ">" + **text + "</" + tag + ">");
                    limited = limited || i < kLimitNumbers;
                }
            }
            line(ctx, "<Value>" + std::string(value) + "</Value></Result>");
            break;
        }
        case Flavour::statistic: {
            if (static_cast<std::size_t>(ctx.channel_count) > kStatisticChannels) {
                break;
            }
            const std::string key = channel_key(name);
            line(ctx, "Message." + key + ": " + name + " (" + shown_unit + ")");
            line(ctx, "Statistic." + key + ": " + std::string(value));
            line(ctx);
            break;
        }
        case Flavour::context:
            line(ctx, "ConText." + channel_key(name) + " " + std::string(value) + ", <" + name +
                          " (" + shown_unit + ")>");
            break;
    }
}

std::string channel_key(std::string_view name) {
    std::string key(name);
    for (char special : std::string_view(" /\\[]*():")) {
        // Each replacement keeps at most 99 characters behind it.
        std::size_t from = 0;
        for (std::size_t p = key.find(special, from); p != std::string::npos;
             p = key.find(special, from)) {
            key[p] = '_';
            if (key.size() > p + 1 + kMaxText) {
                key.resize(p + 1 + kMaxText);
            }
            from = p + 1;
        }
    }
    return key;
}

}  // namespace pelorin
