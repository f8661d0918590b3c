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

// The most of one check's output written. Icinga 2 and Nagios Core 4.4 take far more than the
// 8,192 bytes of older daemons (Nagios 4.4.6 now and then loses the end of an output above
// 8 KB, the README says); this bounds what a scan of 1,024 long names can make.
constexpr std::size_t kMaxOutput = 65536;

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
std::string range(const std::optional<Setting>& min, const std::optional<Setting>& max) {
    if (min && max) {
        return min->text + ":" + max->text;
    }
    if (max) {
        return "~:" + max->text;
    }
    if (min) {
        return min->text + ":";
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

    void channel(const Channel& given) override {
        const Channel c = utf8_channel(given);  // as every text here: the monitors take UTF-8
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
            s = c.number == kCpuRun    ? State::kOk
                : c.number == kCpuStop ? State::kCritical
                                       : State::kWarning;
        } else {
            const ChannelSettings& limits = c.settings;
            std::string beyond;
            if (const auto error =
                    beyond_limit(c.number, limits.limit_min_error, limits.limit_max_error)) {
                s = State::kCritical;
                beyond = *error;
            } else if (const auto warning = beyond_limit(c.number, limits.limit_min_warning,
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

    void error_entry(EntryKind kind, std::string_view message) override {
        // The only entry of the run's own that is not about a failed or missed read.
        add(trim(utf8_text(message)),
            kind == EntryKind::kSelectionOverflow ? State::kWarning : State::kCritical);
    }

    void summary(std::string_view text) override { summary_ = trim(utf8_text(text)); }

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
        env_.write_output(compose("S7 UNKNOWN - " + plain(trim(utf8_text(message))), {}, {}, ""));
    }

    // "above MAX" or "below MIN" when the value lies outside the limits given.
    static std::optional<std::string> beyond_limit(const std::optional<double>& value,
                                                   const std::optional<Setting>& min,
                                                   const std::optional<Setting>& max) {
        if (!value) {
            return std::nullopt;
        }
        if (max && *value > decimal_to_double(*max->number)) {
            return "above " + max->text;
        }
        if (min && *value < decimal_to_double(*min->number)) {
            return "below " + min->text;
        }
        return std::nullopt;
    }

    static std::string perf_entry(const Channel& c) {
        std::string label = plain(c.name);
        std::replace(label.begin(), label.end(), '\'', '_');
        std::replace(label.begin(), label.end(), '=', '_');
        const bool valued = c.state == ReadState::kRead && c.number.has_value();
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

    // The output in its three parts. Past the limit, long-output lines go from the end first,
    // then performance data entries, and the last text line counts both.
    void write() {
        const std::string head = std::string("S7 ") + state_name(state_) + " - " + first_text();
        std::vector<std::string> text;
        for (const Line& line : lines_) {
            text.push_back(line.text);
        }
        std::vector<std::string> perf = perfdata_;
        // The size without the note, kept up to date as lines and entries go.
        std::size_t size = head.size() + 1;
        for (std::size_t i = 0; i < perf.size(); ++i) {
            size += (i == 0 ? 3 : 1) + perf[i].size();
        }
        for (const std::string& line : text) {
            size += line.size() + 1;
        }
        std::size_t lines_cut = 0;
        std::size_t perf_cut = 0;
        const auto too_long = [&] { return size + note(lines_cut, perf_cut).size() > kMaxOutput; };
        while (too_long() && !text.empty()) {
            size -= text.back().size() + 1;
            text.pop_back();
            ++lines_cut;
        }
        while (too_long() && !perf.empty()) {
            size -= perf.back().size() + (perf.size() == 1 ? 3 : 1);
            perf.pop_back();
            ++perf_cut;
        }
        env_.write_output(compose(head, text, perf, note(lines_cut, perf_cut)));
    }

    // The last text line when anything was cut, with its line end; empty otherwise.
    static std::string note(std::size_t lines_cut, std::size_t perf_cut) {
        if (lines_cut + perf_cut == 0) {
            return {};
        }
        return "(" + std::to_string(lines_cut) + " lines cut, " + std::to_string(perf_cut) +
               " performance entries cut)\n";
    }

    // All performance data stands on the first line: Icinga 2 reads none from a line without a
    // "|". A first line that alone would pass the limit (a start error's long path) is cut.
    static std::string compose(const std::string& head, const std::vector<std::string>& text,
                               const std::vector<std::string>& perf, const std::string& note) {
        std::string out = head;
        for (std::size_t i = 0; i < perf.size(); ++i) {
            out += (i == 0 ? " | " : " ") + perf[i];
        }
        if (out.size() + 1 + note.size() > kMaxOutput) {
            out = std::string(utf8_cut(out, kMaxOutput - 1 - note.size()));
        }
        out += "\n";
        for (const std::string& line : text) {
            out += line + "\n";
        }
        return out + note;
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
