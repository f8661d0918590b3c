// Prometheus text exposition (0.0.4), as node_exporter's textfile collector reads it: gauge
// families, each sample's labels set apart from every other of its family.
#include <string_view>

#include "output/flavours.h"
#include "output/metrics.h"

namespace pelorin {

namespace {

// A sample's labels behind the run's (none: the run's alone), its value and its line.
struct Sample {
    std::string_view labels;
    std::string_view value;
    std::size_t line = 0;  // the "line" label when the labels clash
};

void append_label(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out += "=\"";
    append_prometheus_label_value(out, value);
    out += '"';
}

class PrometheusWriter final : public MetricsWriter {
  public:
    using MetricsWriter::MetricsWriter;

  private:
    void write_run() override {
        // Every series carries the profile and the request: the scans of two requests of one
        // profile, or of one request of two profiles, never share one.
        std::string run;
        append_label(run, "profile", profile());
        run += ',';
        append_label(run, "request", request());
        // Each channel's and each error's labels escaped once, into one text: a channel's
        // address and name, then its unit, which only its value carries.
        struct Span {
            std::size_t from = 0;
            std::size_t to = 0;
            std::size_t unit_to = 0;
        };
        std::vector<Span> spans;
        spans.reserve(channels_.size() + errors_.size());
        std::string texts;
        for (const MetricChannel& c : channels_) {
            Span span;
            span.from = texts.size();
            append_label(texts, "address", c.address);
            texts += ',';
            append_label(texts, "channel", c.channel);
            span.to = texts.size();
            if (!c.unit.empty()) {
                texts += ',';
                append_label(texts, "unit", c.unit);
            }
            span.unit_to = texts.size();
            spans.push_back(span);
        }
        for (const MetricError& e : errors_) {
            Span span;
            span.from = texts.size();
            append_label(texts, "address", e.address);
            texts += ',';
            append_label(texts, "message", e.message);
            span.to = texts.size();
            spans.push_back(span);
        }
        const std::string_view all = texts;
        std::vector<Sample> values;
        std::vector<Sample> read_oks;
        read_oks.reserve(channels_.size());
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            const MetricChannel& c = channels_[i];
            const Span& s = spans[i];
            read_oks.push_back({all.substr(s.from, s.to - s.from), c.read_ok ? "1" : "0", c.line});
            if (c.value) {
                values.push_back({all.substr(s.from, s.unit_to - s.from), *c.value, c.line});
            }
        }
        std::vector<Sample> errors;
        errors.reserve(errors_.size());
        for (std::size_t i = 0; i < errors_.size(); ++i) {
            const Span& s = spans[channels_.size() + i];
            errors.push_back({all.substr(s.from, s.to - s.from), "1", i + 1});
        }
        const std::string seconds = duration();
        std::string document;
        document.reserve(2 * texts.size() +
                         (2 * channels_.size() + errors_.size() + 4) * (run.size() + 64));
        const auto family = [&](std::string_view name, std::string_view help,
                                const std::vector<Sample>& samples) {
            write_family(document, run, name, help, samples);
        };
        family("pelorin_value", "The value of a channel that was read.", values);
        family("pelorin_read_ok",
               "1 when the channel was read, 0 when its read failed or was "
               "not done.",
               read_oks);
        family("pelorin_up", "1 when the controller was connected.", {{{}, up() ? "1" : "0"}});
        family("pelorin_scan_duration_seconds", "The run's time from its start to its output.",
               {{{}, seconds}});
        if (cpu_state_) {
            family("pelorin_cpu_state",
                   "The controller's operating state: 8 RUN, 4 STOP, "
                   "0 unknown.",
                   {{{}, *cpu_state_}});
        }
        family("pelorin_error",
               "An error entry of the run; address empty where it belongs to "
               "no variable.",
               errors);
        write_lines(document);
    }

    static void write_family(std::string& out, std::string_view run, std::string_view name,
                             std::string_view help, const std::vector<Sample>& samples) {
        if (samples.empty()) {
            return;
        }
        // node_exporter drops all but one of samples that share a label set; the run's labels
        // are the same in every sample of a family.
        std::vector<std::string_view> keys;
        keys.reserve(samples.size());
        for (const Sample& s : samples) {
            keys.push_back(s.labels);
        }
        const std::vector<bool> clashing = repeated(keys);
        out += "# HELP ";
        out.append(name);
        out += ' ';
        out.append(help);
        out += "\n# TYPE ";
        out.append(name);
        out += " gauge\n";
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            out.append(name);
            out += '{';
            out.append(run);
            if (!s.labels.empty()) {
                out += ',';
                out.append(s.labels);
            }
            if (clashing[i]) {
                out += ",line=\"";
                out += std::to_string(s.line);
                out += '"';
            }
            out += "} ";
            // A value is the one text not blanked before.
            for (const char c : s.value) {
                out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c;
            }
            out += '\n';
        }
    }
};

}  // namespace

std::unique_ptr<Writer> make_prometheus_writer(const WriterSetup& setup) {
    return std::make_unique<PrometheusWriter>(setup);
}

}  // namespace pelorin
