// PRTG's EXE/XML document: one <Result> per channel, error entries as <Error>/<Text>.
#include "core/text.h"
#include "output/flavours.h"
#include "output/lines.h"

namespace pelorin {

namespace {

class XmlWriter final : public Writer {
  public:
    explicit XmlWriter(const WriterSetup& setup) : env_(setup.env) {}

    void open() override {
        line();
        line("<Prtg>");
    }

    void channel(const Channel& c) override {
        if (c.state != ReadState::kRead) {
            if (!c.message.empty()) {
                error_entry(c.entry_kind, c.message);
            }
            return;
        }
        const ChannelSettings& settings = c.settings;
        // The channel's lines gathered in one text, its room kept from one channel to the next.
        std::string& out = lines_;
        out.clear();
        append_line(out, {});
        append_line(out, {"<Result><Channel>", c.name, "</Channel>"});
        if (c.kind == ChannelKind::kCpuState) {
            // Its state text is for the line flavours; PRTG shows the value's lookup text.
        } else if (!settings.unit_kind.empty()) {
            append_line(out, {"<Unit>", settings.unit_kind, "</Unit>"});
        } else if (!c.unit.empty()) {
            append_line(out, {"<Unit>Custom</Unit>"});
            append_line(out, {"<CustomUnit>", c.unit, "</CustomUnit>"});
        }
        if (settings.is_float) {
            append_line(out, {"<Float>1</Float>"});
        }
        // Any limit switches the limits on, before the value lookup.
        bool limited = false;
        const auto fields = channel_setting_fields(settings);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& [tag, text] = fields[i];
            if (i + 1 == fields.size() && limited) {
                append_line(out, {"<LimitMode>1</LimitMode>"});
            }
            if (*text) {
                append_line(out, {"<", tag, ">", (*text)->text, "</", tag, ">"});
                limited = limited || i < kLimitNumbers;
            }
        }
        append_line(out, {"<Value>", c.value, "</Value></Result>"});
        env_.write_output(out);
    }

    void error_entry(EntryKind /*kind*/, std::string_view message) override {
        line("<Error>1</Error>");
        line("<Text>" + trim(message) + "</Text>");
        line();
    }

    void summary(std::string_view text) override {
        line();
        line("<Text>" + trim(text) + "</Text>");
    }

    void close(Ending ending) override {
        if (ending == Ending::kFatal) {
            line("</Prtg>");
            return;
        }
        line();
        line("</Prtg>");
        line();
    }

    void start_error(std::string_view message) override {
        line("<Prtg>");
        line();
        error_entry(EntryKind::kLibrary, message);
        line("</Prtg>");
    }

    void trace_failed(std::string_view text) override { line(text); }

  private:
    void line(std::string_view text = {}) { write_line(env_, text); }

    Environment& env_;
    std::string lines_;
};

}  // namespace

std::unique_ptr<Writer> make_xml_writer(const WriterSetup& setup) {
    return std::make_unique<XmlWriter>(setup);
}

}  // namespace pelorin
