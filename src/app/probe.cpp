// The probe: connection, PDU, clock, operating state and each variable, one line a step.
#include "app/probe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/check.h"
#include "app/installation.h"
#include "app/request.h"
#include "app/scan.h"
#include "core/context.h"
#include "core/text.h"
#include "output/lines.h"
#include "plc/connection.h"
#include "plc/reads.h"
#include "profile/header.h"
#include "values/naming.h"
#include "values/plan.h"
#include "values/state.h"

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

class Probe {
  public:
    Probe(RunContext& ctx, std::vector<Listed> listed)
        : ctx_(ctx), listed_(std::move(listed)), port_(port_of(ctx.plc_address)) {}

    int run() {
        ctx_.plc_client = std::make_unique<TS7Client>(*ctx_.s7_api);
        TS7Client& client = *ctx_.plc_client;
        if (connect("Connection: " + destination())) {
            print("PDU length: " + std::to_string(client.PduNegotiated()) + " bytes (asked for " +
                  std::to_string(client.PduRequested()) + ")");
            read_clock();
            read_state();
            read_variables();
            client.Disconnect();
        }
        print("Summary: " + std::to_string(read_) + " variables read, " + std::to_string(failed_) +
              " failed, " + std::to_string(not_read_) + " not read, " +
              std::to_string(ctx_.env.monotonic_ms()) + " ms in all");
        ctx_.plc_client.reset();
        return step_failed_ || failed_ > 0 || not_read_ > 0 ? kExitFailed : 0;
    }

  private:
    // Profile and library texts may hold control characters: written as blanks.
    void print(const std::string& text) { write_line(ctx_.env, text); }

    std::string error_text(int result) const { return result_text(*ctx_.s7_api, result); }

    // The failure's text, then its hint on a line of its own.
    void print_failure(const std::string& head, int result, bool on_block) {
        const std::string text = error_text(result);
        print(head + text);
        if (const auto hint = probe_hint(result, text, on_block, port_)) {
            print("  Hint: " + *hint);
        }
    }

    std::string destination() const {
        std::string text = ctx_.plc_address + ", port " + port_;
        if (ctx_.plc_type == "LOGO!") {
            return text + ", LOGO!, TSAP local " + tsap_text(tsap_value(ctx_.local_tsap)) +
                   " remote " + tsap_text(tsap_value(ctx_.remote_tsap));
        }
        const auto remote =
            static_cast<uint16_t>(ctx_.connection_type * 256 + ctx_.rack * 32 + ctx_.slot);
        return text + ", rack " + std::to_string(ctx_.rack) + " slot " + std::to_string(ctx_.slot) +
               ", type " + connection_type_name(ctx_.connection_type) +
               ", TSAP local 01.00 remote " + tsap_text(remote);
    }

    std::string time_spent() const {
        return "the run's time limit of " + std::to_string(ctx_.run_budget_s) + " s is spent";
    }

    bool connect(const std::string& head) {
        const int64_t start = ctx_.env.monotonic_ms();
        const int result = connect_client(ctx_);
        const std::string took = std::to_string(ctx_.env.monotonic_ms() - start) + " ms";
        if (result == 0) {
            print(head + ": ok in " + took);
            return true;
        }
        step_failed_ = true;
        print_failure(head + ": failed after " + took + ": ", result, false);
        return false;
    }

    // After a failed step: a broken connection is made anew, so that the next step names its
    // own cause. False when no connection stands.
    void mend() {
        if (ctx_.plc_client->Connected()) {
            return;
        }
        if (!time_for_call(ctx_)) {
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

    // Whether a library call may start: a connection stands and the time limit holds one more.
    bool may_call() {
        if (stopped_.empty() && !time_for_call(ctx_)) {
            stop(time_spent());
        }
        return stopped_.empty();
    }

    void read_clock() {
        if (ctx_.plc_type == "LOGO!") {
            print("Controller clock: none on a LOGO!");
            return;
        }
        if (!may_call()) {
            print("Controller clock: not asked, " + stopped_);
            return;
        }
        DateTime clock;
        int result = 0;
        try {
            result = ctx_.plc_client->GetPlcDateTime(clock);
        } catch (...) {
            print("Controller clock: failed: the library's call broke down");
            step_failed_ = true;
            mend();
            return;
        }
        if (result != 0) {
            step_failed_ = true;
            print_failure("Controller clock: failed: ", result, false);
            mend();
            return;
        }
        const LocalTime now = ctx_.env.local_time();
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

    void read_state() {
        TS7Client& client = *ctx_.plc_client;
        if (!client.HasGetPlcStatus()) {
            print("CPU state: not offered by the library");
            return;
        }
        if (!may_call()) {
            print("CPU state: not asked, " + stopped_);
            return;
        }
        int status = kCpuUnknown;
        const int result = client.GetPlcStatus(status);
        if (result == 0) {
            print("CPU state: " + std::string(cpu_state_text(status)));
            return;
        }
        if (client.Connected()) {
            // A refusal: the controller keeps no such list, which tells nothing of its health.
            print("CPU state: not offered by the controller (" + error_text(result) + ")");
            return;
        }
        step_failed_ = true;
        print_failure("CPU state: failed: ", result, false);
        mend();
    }

    void read_variables() {
        std::vector<Planned> planned;
        std::vector<ByteRange> reads;
        for (const Listed& variable : listed_) {
            planned.push_back(plan_variable(variable.item, variable.fields, variable.block));
            if (planned.back().readable) {
                reads.push_back(read_of(planned.back().plan));
            }
        }
        if (ctx_.batch_reads) {
            print(ctx_.plc_client->HasReadMultiVars()
                      ? "Reads: batch"
                      : "Reads: single, the library offers no batch reads");
            ctx_.batch_reads = ctx_.plc_client->HasReadMultiVars();
        }
        const auto fetcher =
            make_fetcher(ctx_, std::move(reads), [this](int result, std::size_t items) {
                print_failure("Batch read (" + std::to_string(items) +
                                  " items): failed, each variable read again singly: ",
                              result, false);
                mend();
            });
        std::size_t k = 0;
        for (const Planned& p : planned) {
            std::string head = "Read ";
            head.append(channel_name(p.plan.item, p.plan.block)).append(": ");
            if (!p.readable) {
                if (!p.problem.empty()) {
                    ++failed_;
                    print(head.append("not read: ").append(p.problem));
                }
                continue;
            }
            std::array<uint8_t, kReadBuffer> bytes{};
            const Fetched fetched = stopped_.empty() ? fetcher->fetch(k++, bytes.data())
                                                     : Fetched{FetchStatus::kNoTime, 0};
            if (fetched.status == FetchStatus::kNoTime) {
                if (stopped_.empty()) {
                    stop(time_spent());
                }
                ++not_read_;
                print(head.append("not read, ").append(stopped_));
            } else if (fetched.status == FetchStatus::kFailed) {
                ++failed_;
                print_failure(head.append("failed: "), fetched.result, p.plan.area == 'D');
                mend();
            } else {
                ++read_;
                const Channel channel = read_channel(p.plan, bytes.data());
                head.append("ok, ").append(channel.value);
                if (!channel.unit.empty()) {
                    head.append(" ").append(channel.unit);
                }
                print(head);
            }
        }
    }

    RunContext& ctx_;
    std::vector<Listed> listed_;
    std::string port_;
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
    const std::vector<std::string>& arguments = invocation.rest;
    auto start_error = [&env](const std::string& message) {
        write_line(env, message);
        return kExitNotStarted;
    };
    RunContext request(env);
    if (const std::string error = find_profile(request, invocation); !error.empty()) {
        return start_error(error);
    }
    const bool with_request = has_request(arguments);
    if (with_request && !parse_request(request)) {
        return start_error("Error 1005: Request Parameters invalid...");
    }
    const auto source = env.open_lines(request.profile_path);
    if (!source) {
        return start_error("Error 1006: Profile " + request.profile_path + " unreadable...");
    }
    RunContext ctx(env);
    std::vector<Listed> listed = list_profile(*source, ctx, request, with_request).variables;
    if (!header_problems(ctx).empty() || (with_request && request.area_code.empty())) {
        return start_error("Error 1007: Profile Parameters invalid...");
    }
    apply_header(ctx);
    if (const std::string error = load_library(ctx); !error.empty()) {
        return start_error(error);
    }
    return Probe(ctx, std::move(listed)).run();
}

}  // namespace pelorin
