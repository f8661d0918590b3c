// The two line flavours: "Message."/"Statistic." pairs for the statistic monitor, "ConText."
// lines for the context monitor. Both write error entries and the summary as "# " lines.
#include "core/text.h"
#include "output/flavours.h"
#include "output/lines.h"

namespace pelorin {

namespace {

class LineWriter : public Writer {
  public:
    explicit LineWriter(const WriterSetup& setup) : env_(setup.env) {}

    void open() override {}

    void channel(const Channel& c) override {
        if (c.state != ReadState::kRead) {
            if (!c.message.empty()) {
                error_entry(c.entry_kind, c.message);
            }
            return;
        }
        // Blanked before the key is built, so the key turns them into "_" like any blank.
        std::string name = c.name;
        blank_controls(name);
        write_channel(name, channel_key(name), c.value, c.unit.empty() ? "#" : c.unit);
    }

    void error_entry(EntryKind /*kind*/, std::string_view message) override {
        line("# Error: " + trim(message));
    }

    void summary(std::string_view text) override { line("# " + trim(text)); }

    void close(Ending ending) override {
        if (ending == Ending::kNormal) {
            line();
        }
    }

    // Written as given: these monitors show the line itself.
    void start_error(std::string_view message) override { line(message); }

    void trace_failed(std::string_view text) override { line(text); }

  protected:
    virtual void write_channel(const std::string& name, const std::string& key,
                               const std::string& value, const std::string& unit) = 0;

    void line(std::string_view text = {}) { write_line(env_, text); }

  private:
    Environment& env_;
};

class StatisticWriter final : public LineWriter {
  public:
    using LineWriter::LineWriter;

  private:
    void write_channel(const std::string& name, const std::string& key, const std::string& value,
                       const std::string& unit) override {
        if (++channels_ > kStatisticChannels) {
            return;
        }
        line("Message." + key + ": " + name + " (" + unit + ")");
        line("Statistic." + key + ": " + value);
        line();
    }

    std::size_t channels_ = 0;
};

class ContextWriter final : public LineWriter {
  public:
    using LineWriter::LineWriter;

  private:
    void write_channel(const std::string& name, const std::string& key, const std::string& value,
                       const std::string& unit) override {
        line("ConText." + key + " " + value + ", <" + name + " (" + unit + ")>");
    }
};

}  // namespace

std::unique_ptr<Writer> make_statistic_writer(const WriterSetup& setup) {
    return std::make_unique<StatisticWriter>(setup);
}

std::unique_ptr<Writer> make_context_writer(const WriterSetup& setup) {
    return std::make_unique<ContextWriter>(setup);
}

}  // namespace pelorin
