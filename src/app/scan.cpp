// The scan loop, the same for single and batched reads: only fetching differs.
#include "app/scan.h"

#include <array>
#include <string>
#include <vector>

#include "output/output.h"
#include "output/trace.h"
#include "plc/connection.h"
#include "plc/reads.h"
#include "values/plan.h"
#include "values/state.h"

namespace pelorin {

namespace {

void report_unreadable(RunContext& ctx, const std::string& message) {
    trace(ctx, "SPS " + message);
    report_error(ctx, message);
}

void report_time_limit(RunContext& ctx, std::size_t unread) {
    report_unreadable(ctx, "Run time limit of " + std::to_string(ctx.run_budget_s) +
                               " s reached: " + std::to_string(unread) + " variables not read");
}

// The channel of selected variable `i`, with its profile line.
Channel on_line(const RunContext& ctx, std::size_t i, Channel channel) {
    channel.line = i < ctx.selection_lines.size() ? ctx.selection_lines[i] : 0;
    return channel;
}

std::size_t selected_count(const RunContext& ctx) {
    std::size_t n = 0;
    while (n < kSelectionCapacity && ctx.selection[n] != kEndMarker) {
        ++n;
    }
    return n;
}

Planned plan_selected(const RunContext& ctx, std::size_t i) {
    const auto fields = ctx.selection_fields.find(i);
    return plan_variable(ctx.selection[i],
                         fields == ctx.selection_fields.end() ? std::string_view()
                                                              : std::string_view(fields->second),
                         ctx.db_number);
}

}  // namespace

void report_unreached(RunContext& ctx) {
    const std::size_t count = selected_count(ctx);
    for (std::size_t i = 0; i < count; ++i) {
        const Planned p = plan_selected(ctx, i);
        if (p.readable || !p.problem.empty()) {
            write_unreached(
                ctx, on_line(ctx, i, unread_channel(p.plan, ReadState::kNotRead, p.problem)));
        }
    }
}

ByteRange read_of(const ReadPlan& plan) {
    return {plan.area, plan.area == 'D' ? plan.block : 0, plan.address, plan.size};
}

bool read_cpu_state(RunContext& ctx) {
    if (!ctx.plc_client->HasGetPlcStatus()) {
        const std::string entry = "CPU state: not offered by the library";
        trace(ctx, "SPS " + entry);
        write_channel(ctx, unread_cpu_state(ReadState::kFailed, entry));
        return true;
    }
    int status = kCpuUnknown;
    const Fetched fetched = fetch_cpu_state(ctx, status);
    if (fetched.status == FetchStatus::kNoTime) {
        write_channel(ctx, unread_cpu_state(ReadState::kNotRead, ""));
        return false;
    }
    if (fetched.status == FetchStatus::kFailed) {
        write_channel(ctx, unread_cpu_state(ReadState::kFailed,
                                            failure_entry(ctx, fetched.result, "CPU state")));
        return true;
    }
    const auto byte = static_cast<uint8_t>(status);
    hex_dump(ctx, &byte, 1);
    write_channel(ctx, cpu_state_channel(status));
    return true;
}

void read_variables(RunContext& ctx, std::size_t unread_before) {
    const std::size_t left_out = ctx.selection_state.left_out;
    if (left_out > 0) {
        report_unreadable(ctx, "Selection: " + std::to_string(left_out) +
                                   " variables beyond the first " +
                                   std::to_string(kSelectionCapacity) + " not read");
    }
    const std::size_t count = selected_count(ctx);
    std::vector<Planned> planned;
    planned.reserve(count);
    std::vector<ByteRange> reads;
    for (std::size_t i = 0; i < count; ++i) {
        planned.push_back(plan_selected(ctx, i));
    }
    for (const Planned& p : planned) {
        if (p.readable) {
            reads.push_back(read_of(p.plan));
        }
    }
    const auto fetcher = make_fetcher(ctx, std::move(reads));
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Planned& p = planned[i];
        ctx.area_code = ctx.selection[i].substr(0, 2);
        if (!p.readable) {
            if (!p.problem.empty()) {
                trace(ctx, "SPS " + p.problem);
                write_channel(
                    ctx, on_line(ctx, i, unread_channel(p.plan, ReadState::kNotRead, p.problem)));
            }
            continue;
        }
        std::array<uint8_t, kReadBuffer> bytes{};
        const Fetched fetched = fetcher->fetch(k++, bytes.data());
        if (fetched.status == FetchStatus::kNoTime) {
            report_time_limit(ctx, unread_before + count - i);
            for (std::size_t rest = i; rest < count; ++rest) {
                if (planned[rest].readable) {
                    write_channel(
                        ctx, on_line(ctx, rest,
                                     unread_channel(planned[rest].plan, ReadState::kNotRead, "")));
                }
            }
            return;
        }
        if (fetched.status == FetchStatus::kFailed) {
            std::string entry = failure_entry(ctx, fetched.result, ctx.area_code + "-Read");
            write_channel(
                ctx, on_line(ctx, i, unread_channel(p.plan, ReadState::kFailed, std::move(entry))));
            continue;
        }
        hex_dump(ctx, bytes.data(), static_cast<std::size_t>(p.plan.size));
        write_channel(ctx, on_line(ctx, i, read_channel(p.plan, bytes.data())));
    }
    if (unread_before > 0) {
        report_time_limit(ctx, unread_before);
    }
}

}  // namespace pelorin
