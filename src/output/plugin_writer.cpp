// The monitoring-plugins interface of Nagios, Icinga, Naemon, Checkmk's MRPE, Sensu and
// Telegraf: a first line with the state and performance data, long output beneath it, and the
// state as the exit code. Everything is held until the end, since the first line names the
// worst of what follows.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "output/flavours.h"
#include "output/lines.h"

namespace pelorin {

namespace {

// In the guidelines' order of the exit codes; `worse` ranks them as a monitor should.
enum class State { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

int rank(State s) {
    switch (s) {
        case State::kOk:
            return 0;
        case State::kWarning:
            return 1;
        case State::kUnknown:
            return 2;
        case State::kCritical:
            return 3;
    }
    return 0;
}

State worse(State a, State b) {
    return rank(b) > rank(a) ? b : a;
}

const char* state_name(State s) {
    switch (s) {
        case State::kOk:
            return "OK";
        case State::kWarning:
            return "WARNING";
        case State::kCritical:
            return "CRITICAL";
        case State::kUnknown:
            return "UNKNOWN";
    }
    return "UNKNOWN";
}

// Nagios Core takes no more of one check's output.
constexpr std::size_t kMaxOutput = 8192;
// The first line carries performance data while it stays this short.
constexpr std::size_t kMaxFirstLine = 1024;

// An inserted text as a plugin line may carry it: no "|", which would begin performance data.
std::string plain(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '|', '/');
    blank_controls(out);
    return out;
}

// The guidelines' units of measure that PRTG's units map to; none for any other.
std::string_view uom_of(std::string_view unit_kind) {
    if (unit_kind == "Percent") {
        return "%";
    }
    if (unit_kind == "TimeSeconds") {
        return "s";
    }
    if (unit_kind == "TimeResponse") {
        return "ms";
    }
    if (unit_kind == "BytesMemory" || unit_kind == "BytesDisk" || unit_kind == "BytesFile") {
        return "B";
    }
    return {};
}

// A range in the guidelines' form: "MIN:MAX", "~:MAX", "MIN:" or empty.
std::string range(const std::optional<std::string>& min, const std::optional<std::string>& max) {
    if (min && max) {
        return *min + ":" + *max;
    }
    if (max) {
        return "~:" + *max;
    }
    if (min) {
        return *min + ":";
    }
    return {};
}

struct Line {
    std::string text;
    State state = State::kOk;
};

class PluginWriter final : public Writer {
  public:
    explicit PluginWriter(const WriterSetup& setup) : env_(setup.env) {}

    void open() override {}

    void channel(const Channel& c) override {
        const bool state_channel = c.kind == ChannelKind::kCpuState;
        perfdata_.push_back(perf_entry(c));
        if (c.state != ReadState::kRead) {
            if (!c.message.empty()) {
                const State s = state_channel                   ? State::kWarning
                                : c.state == ReadState::kFailed ? State::kCritical
                                                                : State::kUnknown;
                add(trim(c.message), s);
            }
            return;
        }
        std::string text = c.name + " = " + c.value + (c.unit.empty() ? "" : " " + c.unit);
        State s = State::kOk;
        if (state_channel) {
            s = c.value == "8" ? State::kOk : c.value == "4" ? State::kCritical : State::kWarning;
        } else {
            const ChannelSettings& limits = c.settings;
            std::string beyond;
            if (const auto error =
                    beyond_limit(c.value, limits.limit_min_error, limits.limit_max_error)) {
                s = State::kCritical;
                beyond = *error;
            } else if (const auto warning = beyond_limit(c.value, limits.limit_min_warning,
                                                         limits.limit_max_warning)) {
                s = State::kWarning;
                beyond = *warning;
            }
            if (s != State::kOk) {
                text += std::string(" (") + state_name(s) + ": " + beyond + ")";
            }
        }
        add(text, s);
    }

    void error_entry(std::string_view message) override {
        // The only entry of the run's own that is not about a failed or missed read.
        const std::string text = trim(message);
        add(text, starts_with(text, "Selection: ") ? State::kWarning : State::kCritical);
    }

    void summary(std::string_view text) override { summary_ = trim(text); }

    void close(Ending) override { write(); }

    void start_error(std::string_view message) override { alone(message); }

    void trace_failed(std::string_view line) override { alone(line); }

    int exit_code() const override { return static_cast<int>(state_); }

  private:
    void add(const std::string& text, State s) {
        lines_.push_back({plain(text), s});
        state_ = worse(state_, s);
    }

    void alone(std::string_view message) {
        state_ = State::kUnknown;
        write_line(env_, "S7 UNKNOWN - " + plain(trim(message)), "\n");
    }

    // "above MAX" or "below MIN" when the value lies outside the limits given.
    static std::optional<std::string> beyond_limit(const std::string& value,
                                                   const std::optional<std::string>& min,
                                                   const std::optional<std::string>& max) {
        if (!is_number(value)) {
            return std::nullopt;
        }
        const double v = std::strtod(value.c_str(), nullptr);
        if (max && v > std::strtod(max->c_str(), nullptr)) {
            return "above " + *max;
        }
        if (min && v < std::strtod(min->c_str(), nullptr)) {
            return "below " + *min;
        }
        return std::nullopt;
    }

    static std::string perf_entry(const Channel& c) {
        std::string label = plain(c.name);
        std::replace(label.begin(), label.end(), '\'', '_');
        std::replace(label.begin(), label.end(), '=', '_');
        const bool valued = c.state == ReadState::kRead && is_number(c.value);
        const ChannelSettings& s = c.settings;
        return "'" + label +
               "'=" + (valued ? c.value + std::string(uom_of(s.unit_kind)) : std::string("U")) +
               ";" + range(s.limit_min_warning, s.limit_max_warning) + ";" +
               range(s.limit_min_error, s.limit_max_error) + ";;";
    }

    std::string first_text() const {
        if (state_ == State::kOk) {
            return plain(summary_);
        }
        std::size_t others = 0;
        const Line* first = nullptr;
        for (const Line& line : lines_) {
            if (first == nullptr && line.state == state_) {
                first = &line;
            } else if (line.state != State::kOk) {
                ++others;
            }
        }
        std::string text = first != nullptr ? first->text : std::string();
        if (others > 0) {
            text += " (" + std::to_string(others) + " more)";
        }
        return text;
    }

    // The output in its three parts, with long-output lines, then performance data entries,
    // dropped from the end until the whole fits Nagios Core's limit.
    void write() {
        const std::string head = std::string("S7 ") + state_name(state_) + " - " + first_text();
        std::vector<std::string> text;
        for (const Line& line : lines_) {
            text.push_back(line.text);
        }
        std::vector<std::string> perf = perfdata_;
        std::size_t cut = 0;
        std::string out = compose(head, text, perf, cut);
        while (out.size() > kMaxOutput && !text.empty()) {
            text.pop_back();
            ++cut;
            out = compose(head, text, perf, cut);
        }
        while (out.size() > kMaxOutput && !perf.empty()) {
            perf.pop_back();
            out = compose(head, text, perf, cut);
        }
        env_.write_output(out);
    }

    static std::string compose(const std::string& head, const std::vector<std::string>& text,
                               const std::vector<std::string>& perf, std::size_t cut) {
        std::string first = head;
        std::size_t on_first = 0;
        while (on_first < perf.size()) {
            const std::string longer = first + (on_first == 0 ? " | " : " ") + perf[on_first];
            if (longer.size() > kMaxFirstLine) {
                break;
            }
            first = longer;
            ++on_first;
        }
        std::vector<std::string> body = text;
        if (cut > 0) {
            body.push_back("(" + std::to_string(cut) + " lines cut)");
        }
        std::string out = first + "\n";
        for (std::size_t i = 0; i < body.size(); ++i) {
            out += body[i];
            if (i + 1 == body.size() && on_first < perf.size()) {
                out += " | " + perf[on_first++];
            }
            out += "\n";
        }
        if (body.empty() && on_first < perf.size()) {
            // No long output to carry it: the rest begins on a line of its own.
            out += "| " + perf[on_first++] + "\n";
        }
        for (; on_first < perf.size(); ++on_first) {
            out += perf[on_first] + "\n";
        }
        return out;
    }

    Environment& env_;
    std::vector<Line> lines_;
    std::vector<std::string> perfdata_;
    std::string summary_;
    State state_ = State::kOk;
};

}  // namespace

std::unique_ptr<Writer> make_plugin_writer(const WriterSetup& setup) {
    return std::make_unique<PluginWriter>(setup);
}

}  // namespace pelorin
