// What the two time-series flavours share: the run gathered whole before anything is written,
// since a sample's labels depend on every other sample of its family, and the texts both
// formats need escaped. Every text is taken in as valid UTF-8, as both consumers require.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/writer.h"

namespace pelorin {

// A variable's channel as the time-series flavours see it.
struct MetricChannel {
    std::string address;  // the channel name before its first ":"
    std::string channel;  // the name after it
    std::string unit;
    std::optional<std::string> value;  // a number text; none when unread or not a number
    bool read_ok = false;
    std::string message;  // the error entry of a variable not read; empty: none
    std::size_t line = 0;
};

struct MetricError {
    std::string address;  // empty for an entry that belongs to no variable
    std::string message;
};

class MetricsWriter : public Writer {
  public:
    explicit MetricsWriter(const WriterSetup& setup)
        : env_(setup.env), profile_name_(setup.profile_name), request_(setup.request) {}

    void open() override {}
    void connection(bool stood) override { up_ = stood; }
    void channel(const Channel& c) override;
    void error_entry(EntryKind kind, std::string_view message) override;
    void unreached(const Channel& c) override { channel(c); }
    // Both formats carry the errors as data; the summary adds nothing to them.
    void summary(std::string_view /*text*/) override {}
    void close(Ending /*ending*/) override { write_run(); }
    void start_error(std::string_view message) override;
    void trace_failed(std::string_view line) override { start_error(line); }

  protected:
    virtual void write_run() = 0;

    // Every line ends in LF alone: both consumers reject CR.
    void line(std::string_view text);
    // Whole lines at once, their texts already blanked.
    void write_lines(std::string_view text);
    // The first argument without ".prf".
    std::string profile() const;
    // The second argument as given: two requests of one profile never share a series.
    std::string request() const;
    bool up() const { return up_; }
    // Seconds since the start of the process, to the millisecond.
    std::string duration() const;

    std::vector<MetricChannel> channels_;
    std::vector<MetricError> errors_;
    std::optional<std::string> cpu_state_;

  private:
    Environment& env_;
    std::string profile_name_;
    std::string request_;
    bool up_ = false;
};

// A label value of Prometheus text: backslash, double quote and LF escaped.
std::string prometheus_label_value(std::string_view text);
void append_prometheus_label_value(std::string& out, std::string_view text);
// An Influx tag value: trailing backslashes dropped, blank, comma and "=" escaped.
std::string influx_tag_value(std::string_view text);
// An Influx string field, quotes included: double quote and backslash escaped.
std::string influx_string_field(std::string_view text);

// Marks the members of each group of equal keys: true where a key stands more than once.
std::vector<bool> repeated(const std::vector<std::string>& keys);
std::vector<bool> repeated(const std::vector<std::string_view>& keys);

}  // namespace pelorin
