// The probe: connection, PDU, clock, operating state and each variable, one line a step.
#include "app/probe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/scan.h"
#include "app/start.h"
#include "core/text.h"
#include "output/lines.h"
#include "plc/connection.h"

namespace pelorin {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitNotStarted = 2;

struct HintRow {
    int code;
    std::string_view text;  // the library's text for the code
    bool block_only;
    std::string_view hint;  // "{port}" stands for the controller's port
};

constexpr std::string_view kRouteHint =
    "check \"IP-Addr....: \", the route, and that port {port} is open";

constexpr std::array<HintRow, 10> kHints = {{
    {102, "TCP : Host not found", false, kRouteHint},
    {103, "TCP : Connection refused", false, kRouteHint},
    {104, "TCP : Connection timed out", false, kRouteHint},
    {105, "TCP : Network unreachable", false, kRouteHint},
    {201, "ISO : Connection rejected", false,
     "check rack and slot: S7-300 rack 0 slot 2, S7-1200/1500 rack 0 slot 1, S7-400 the CPU's "
     "slot in the hardware configuration. For a LOGO!, check the TSAPs in \"SPS-Local..: \"/"
     "\"SPS-Remote.: \" against the LOGO!'s own connection settings"},
    {416, "CPU : Function not available", false,
     "the controller does not permit PUT/GET access. On an S7-1200/1500, enable \"Permit access "
     "with PUT/GET communication\" under Protection & Security, then download the hardware "
     "configuration to the controller"},
    {406, "CPU : Item not available", true,
     "the data block does not exist on this controller, or it has optimized block access. "
     "Switch that off in the block's attributes, then compile and download the block again"},
    {403, "CPU : Address out of range", false,
     "the range passes the end of the block or area. With optimized access off, use the "
     "offsets that the block's declaration shows"},
    {402, "CPU : Access denied", false, "the controller's protection level forbids the read"},
    {109, "TCP : Receive timed out", false,
     "the controller, or something on the way, accepted the connection but does not answer"},
}};

// The port of an address as the library reads it: "[v6]:port", "host:port", else 102.
std::string port_of(std::string_view address) {
    if (starts_with(address, "[")) {
        const std::size_t close = address.find(']');
        if (close != std::string_view::npos && close + 1 < address.size() &&
            address[close + 1] == ':') {
            return std::string(address.substr(close + 2));
        }
        return "102";
    }
    const std::size_t colon = address.find(':');
    if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
        return std::string(address.substr(colon + 1));
    }
    return "102";
}

std::string tsap_text(uint16_t tsap) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%02X.%02X", tsap >> 8U, tsap & 0xFFU);
    return text;
}

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int64_t seconds_of(int year, int month, int day, int hour, int minute, int second) {
    return days_from_civil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
           second;
}

// The probe's observer: one report line a step, with the hint for each failure, and a broken
// connection made anew before the next step.
class Probe final : public ScanObserver {
  public:
    Probe(Environment& env, const Setup& setup)
        : env_(env), setup_(setup), port_(port_of(setup.controller.plc_address)) {}

    int run() {
        TS7Client client(*setup_.s7_api);
        const PlcLink link{client, env_, int64_t{setup_.settings.run_budget_s} * 1000, *this};
        link_ = &link;
        if (connect("Connection: " + destination())) {
            std::string pdu = "PDU length: " + std::to_string(client.PduNegotiated()) +
                              " bytes (asked for " + std::to_string(client.PduRequested()) + ")";
            int jobs_asked = 0;
            int jobs_granted = 0;
            if (client.Jobs(jobs_asked, jobs_granted)) {
                pdu += ", parallel jobs: " + std::to_string(jobs_granted) + " (asked for " +
                       std::to_string(jobs_asked) + ")";
            }
            print(pdu);
            if (setup_.controller.is_logo()) {
                print("Controller clock: none on a LOGO!");
            }
            ScanOptions options;
            options.query_state = true;
            options.clock_ends_scan = false;
            options.batch = setup_.settings.batch_reads;
            scan(setup_, link, *this, options);
            client.Disconnect();
        }
        print("Summary: " + std::to_string(read_) + " variables read, " + std::to_string(failed_) +
              " failed, " + std::to_string(not_read_) + " not read, " +
              std::to_string(env_.monotonic_ms()) + " ms in all");
        link_ = nullptr;
        return step_failed_ || failed_ > 0 || not_read_ > 0 ? kExitFailed : 0;
    }

    // The probe writes no trace.
    bool tracing() const override { return false; }
    void trace(std::string_view /*message*/) override {}

    void clock(const ClockQuery& answer) override {
        switch (answer.outcome) {
            case ClockQuery::kNotAsked:
                stop(time_spent());
                print("Controller clock: not asked, " + stopped_);
                return;
            case ClockQuery::kBrokeDown:
                print("Controller clock: failed: the library's call broke down");
                step_failed_ = true;
                return;
            case ClockQuery::kAnswered:
                break;
        }
        if (answer.result != 0) {
            step_failed_ = true;
            print_failure("Controller clock: failed: ", answer.result, false);
            return;
        }
        const DateTime& clock = answer.clock;
        const LocalTime now = env_.local_time();
        const int64_t offset =
            seconds_of(clock.year, clock.month, clock.day, clock.hour, clock.minute, clock.second) -
            seconds_of(now.year, now.month, now.day, now.hour, now.minute, now.second);
        char text[96];
        (void)std::snprintf(text, sizeof text,
                            "Controller clock: %04d-%02d-%02d %02d:%02d:%02d, offset %+lld s "
                            "from this machine",
                            clock.year, clock.month, clock.day, clock.hour, clock.minute,
                            clock.second, static_cast<long long>(offset));
        print(text);
    }

    void reads(bool batch_asked, bool batch_offered) override {
        if (batch_asked) {
            print(batch_offered ? "Reads: batch"
                                : "Reads: single, the library offers no batch reads");
        }
    }

    void channel(const Channel& c) override {
        if (c.kind == ChannelKind::kCpuState) {
            state(c);
            return;
        }
        std::string head = "Read " + c.name + ": ";
        if (c.state == ReadState::kRead) {
            ++read_;
            head.append("ok, ").append(c.value);
            if (!c.unit.empty()) {
                head.append(" ").append(c.unit);
            }
            print(head);
        } else if (c.state == ReadState::kFailed) {
            ++failed_;
            print_failure(head.append("failed: "), c.result, c.name[0] == 'D');
        } else if (c.entry_kind == EntryKind::kLine && !c.message.empty()) {
            ++failed_;
            print(head.append("not read: ").append(c.message));
        } else {
            ++not_read_;
            if (stopped_.empty()) {
                stop(time_spent());
            }
            print(head.append("not read, ").append(stopped_));
        }
    }

    void entry(EntryKind kind, const std::string& text) override {
        if (kind == EntryKind::kTimeLimit && stopped_.empty()) {
            stop(time_spent());
        } else if (kind == EntryKind::kSelectionOverflow) {
            step_failed_ = true;
            print(text);
        }
    }

    void batch_failed(int result, std::size_t items) override {
        print_failure("Batch read (" + std::to_string(items) +
                          " items): failed, each variable read again singly: ",
                      result, false);
    }

    bool step_failed() override {
        mend();
        return stopped_.empty();
    }

  private:
    // Profile and library texts may hold control characters: written as blanks.
    void print(const std::string& text) { write_line(env_, text); }

    std::string error_text(int result) const { return result_text(*setup_.s7_api, result); }

    // The failure's text, then its hint on a line of its own.
    void print_failure(const std::string& head, int result, bool on_block) {
        const std::string text = error_text(result);
        print(head + text);
        if (const auto hint = probe_hint(result, text, on_block, port_)) {
            print("  Hint: " + *hint);
        }
    }

    void state(const Channel& c) {
        if (c.state == ReadState::kRead) {
            print("CPU state: " + c.unit);
        } else if (c.state == ReadState::kNotRead) {
            if (stopped_.empty()) {
                stop(time_spent());
            }
            print("CPU state: not asked, " + stopped_);
        } else if (c.result == 0) {
            print("CPU state: not offered by the library");
        } else if (link_->client.Connected()) {
            // A refusal: the controller keeps no such list, which tells nothing of its health.
            print("CPU state: not offered by the controller (" + error_text(c.result) + ")");
        } else {
            step_failed_ = true;
            print_failure("CPU state: failed: ", c.result, false);
        }
    }

    std::string destination() const {
        const Controller& controller = setup_.controller;
        std::string text = controller.plc_address + ", port " + port_;
        if (controller.is_logo()) {
            return text + ", LOGO!, TSAP local " + tsap_text(tsap_value(controller.local_tsap)) +
                   " remote " + tsap_text(tsap_value(controller.remote_tsap));
        }
        const auto remote = static_cast<uint16_t>(controller.connection_type * 256 +
                                                  controller.rack * 32 + controller.slot);
        return text + ", rack " + std::to_string(controller.rack) + " slot " +
               std::to_string(controller.slot) + ", type " +
               connection_type_name(controller.connection_type) + ", TSAP local 01.00 remote " +
               tsap_text(remote);
    }

    std::string time_spent() const {
        return "the run's time limit of " + std::to_string(setup_.settings.run_budget_s) +
               " s is spent";
    }

    bool connect(const std::string& head) {
        const int64_t start = env_.monotonic_ms();
        int result = 0;
        const bool connected = connect_client(*link_, setup_.controller, &result);
        const std::string took = std::to_string(env_.monotonic_ms() - start) + " ms";
        if (connected) {
            print(head + ": ok in " + took);
            return true;
        }
        step_failed_ = true;
        print_failure(head + ": failed after " + took + ": ", result, false);
        return false;
    }

    // After a failed step: a broken connection is made anew, so that the next step names its
    // own cause.
    void mend() {
        if (link_->client.Connected() || !stopped_.empty()) {
            return;
        }
        if (!link_->time_for_call()) {
            stop(time_spent());
            print("Connection broken: not connecting again, " + stopped_);
        } else if (!connect("Connection broken: connecting again")) {
            stop("no connection");
        }
    }

    // The steps after this one are not taken, for `reason`.
    void stop(std::string reason) {
        step_failed_ = true;
        stopped_ = std::move(reason);
    }

    Environment& env_;
    const Setup& setup_;
    std::string port_;
    const PlcLink* link_ = nullptr;
    bool step_failed_ = false;
    std::string stopped_;  // why the steps left are not taken; empty while they are
    int read_ = 0;
    int failed_ = 0;
    int not_read_ = 0;
};

}  // namespace

std::optional<std::string> probe_hint(int code, std::string_view text, bool on_block,
                                      std::string_view port) {
    const auto own = std::find_if(kHints.begin(), kHints.end(), [&](const HintRow& row) {
        return row.code == code && row.text == text;
    });
    // Another library's codes mean other things: its text tells the cause.
    const auto by_text = own != kHints.end()
                             ? own
                             : std::find_if(kHints.begin(), kHints.end(), [&](const HintRow& row) {
                                   const std::string_view cause =
                                       row.text.substr(row.text.find(" : ") + 3);
                                   return contains(upper_case(text), upper_case(cause));
                               });
    if (by_text == kHints.end() || (by_text->block_only && !on_block)) {
        return std::nullopt;
    }
    std::string hint(by_text->hint);
    const std::size_t at = hint.find("{port}");
    if (at != std::string::npos) {
        hint.replace(at, 6, port);
    }
    return hint;
}

int probe(Environment& env, const Invocation& invocation) {
    Setup setup;
    StartError err;
    if (!start(env, invocation, Command::kProbe, &setup, &err)) {
        write_line(env, err.message);
        return kExitNotStarted;
    }
    return Probe(env, setup).run();
}

}  // namespace pelorin
