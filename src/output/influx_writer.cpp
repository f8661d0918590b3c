// InfluxDB line protocol, as Telegraf's exec input and InfluxDB's /write read it: one line per
// channel, the run's line last, no timestamp, so the collector stamps the time.
#include "output/flavours.h"
#include "output/metrics.h"

namespace pelorin {

namespace {

// ",key=value" for a tag that is not empty once escaped.
std::string tag(const char* key, std::string_view value) {
    const std::string escaped = influx_tag_value(value);
    return escaped.empty() ? std::string() : "," + std::string(key) + "=" + escaped;
}

class InfluxWriter final : public MetricsWriter {
  public:
    using MetricsWriter::MetricsWriter;

  private:
    void write_run() override {
        // Every point carries the profile and the request: the scans of two requests of one
        // profile, or of one request of two profiles, never share a series.
        const std::string run_tags = tag("profile", profile()) + tag("request", request());
        std::vector<std::string> keys;
        keys.reserve(channels_.size());
        for (const MetricChannel& c : channels_) {
            keys.push_back("pelorin" + run_tags + tag("address", c.address) +
                           tag("channel", c.channel) + tag("unit", c.unit));
        }
        // InfluxDB keeps only the last of points that share measurement, tags and time.
        const std::vector<bool> clashing = repeated(keys);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            const MetricChannel& c = channels_[i];
            std::string text = keys[i];
            if (clashing[i]) {
                text += ",line=" + std::to_string(c.line);
            }
            text += " ";
            // Always a float field, so its type never changes between scans.
            if (c.value) {
                text += "value=" + *c.value + ",";
            }
            text += c.read_ok ? "read_ok=true" : "read_ok=false";
            if (!c.message.empty()) {
                text += ",error=" + influx_string_field(c.message);
            }
            line(text);
        }
        std::string run = "pelorin_scan" + run_tags + (up() ? " up=true" : " up=false") +
                          ",duration=" + duration() + ",errors=" + std::to_string(errors_.size()) +
                          "i";
        if (cpu_state_) {
            run += ",cpu_state=" + *cpu_state_ + "i";
        }
        // The entries that belong to no variable have no line of their own.
        std::string general;
        for (const MetricError& e : errors_) {
            if (e.address.empty()) {
                general += (general.empty() ? "" : "; ") + e.message;
            }
        }
        if (!general.empty()) {
            run += ",error=" + influx_string_field(general);
        }
        line(run);
    }
};

}  // namespace

std::unique_ptr<Writer> make_influx_writer(const WriterSetup& setup) {
    return std::make_unique<InfluxWriter>(setup);
}

}  // namespace pelorin
