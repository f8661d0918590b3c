// Prometheus text exposition (0.0.4), as node_exporter's textfile collector reads it: gauge
// families, each sample's labels set apart from every other of its family.
#include <utility>

#include "output/flavours.h"
#include "output/metrics.h"

namespace pelorin {

namespace {

using Labels = std::vector<std::pair<const char*, std::string>>;

struct Sample {
    Labels labels;
    std::string value;
    std::size_t line = 0;  // the "line" label when the labels clash
};

std::string label_text(const Labels& labels) {
    std::string text;
    for (const auto& [key, value] : labels) {
        text += text.empty() ? "" : ",";
        text += std::string(key) + "=\"" + prometheus_label_value(value) + "\"";
    }
    return text;
}

class PrometheusWriter final : public MetricsWriter {
  public:
    using MetricsWriter::MetricsWriter;

  private:
    void write_run() override {
        // Every series carries the profile and the request: the scans of two requests of one
        // profile, or of one request of two profiles, never share one.
        const Labels run{{"profile", profile()}, {"request", request()}};
        const auto with = [&run](Labels more) {
            more.insert(more.begin(), run.begin(), run.end());
            return more;
        };
        std::vector<Sample> values;
        std::vector<Sample> read_oks;
        for (const MetricChannel& c : channels_) {
            Labels labels = with({{"address", c.address}, {"channel", c.channel}});
            read_oks.push_back({labels, c.read_ok ? "1" : "0", c.line});
            if (c.value) {
                if (!c.unit.empty()) {
                    labels.emplace_back("unit", c.unit);
                }
                values.push_back({std::move(labels), *c.value, c.line});
            }
        }
        std::vector<Sample> errors;
        for (const MetricError& e : errors_) {
            errors.push_back(
                {with({{"address", e.address}, {"message", e.message}}), "1", errors.size() + 1});
        }
        family("pelorin_value", "The value of a channel that was read.", values);
        family("pelorin_read_ok",
               "1 when the channel was read, 0 when its read failed or was "
               "not done.",
               read_oks);
        family("pelorin_up", "1 when the controller was connected.", {{run, up() ? "1" : "0"}});
        family("pelorin_scan_duration_seconds", "The run's time from its start to its output.",
               {{run, duration()}});
        if (cpu_state_) {
            family("pelorin_cpu_state",
                   "The controller's operating state: 8 RUN, 4 STOP, "
                   "0 unknown.",
                   {{run, *cpu_state_}});
        }
        family("pelorin_error",
               "An error entry of the run; address empty where it belongs to "
               "no variable.",
               errors);
    }

    void family(const std::string& name, const std::string& help, std::vector<Sample> samples) {
        if (samples.empty()) {
            return;
        }
        std::vector<std::string> keys;
        keys.reserve(samples.size());
        for (const Sample& s : samples) {
            keys.push_back(label_text(s.labels));
        }
        // node_exporter drops all but one of samples that share a label set.
        const std::vector<bool> clashing = repeated(keys);
        line("# HELP " + name + " " + help);
        line("# TYPE " + name + " gauge");
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (clashing[i]) {
                samples[i].labels.emplace_back("line", std::to_string(samples[i].line));
            }
            line(name + "{" + label_text(samples[i].labels) + "} " + samples[i].value);
        }
    }
};

}  // namespace

std::unique_ptr<Writer> make_prometheus_writer(const WriterSetup& setup) {
    return std::make_unique<PrometheusWriter>(setup);
}

}  // namespace pelorin
