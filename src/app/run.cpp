// The run sequence: the installation, the preparation, the connected work, and its one end.
#include "app/run.h"

#include "app/installation.h"
#include "app/request.h"
#include "app/scan.h"
#include "core/text.h"
#include "output/output.h"
#include "output/trace.h"
#include "plc/connection.h"
#include "profile/header.h"
#include "profile/profile.h"
#include "profile/selection.h"

namespace pelorin {

namespace {

// Steps up to the controller connection; false when the run has ended.
bool prepare(RunContext& ctx, const Invocation& invocation) {
    if (const std::string error = find_profile(ctx, invocation); !error.empty()) {
        report_start_error(ctx, error);
        return false;
    }
    if (!parse_request(ctx)) {
        report_start_error(ctx, "Error 1005: Request Parameters invalid...");
        return false;
    }
    begin_selection(ctx);
    if (!read_profile(ctx)) {
        report_start_error(ctx, "Error 1006: Profile " + ctx.profile_path + " unreadable...");
        return false;
    }
    end_selection(ctx);
    if (!header_problems(ctx).empty() || ctx.area_code.empty()) {
        report_start_error(ctx, "Error 1007: Profile Parameters invalid...");
        return false;
    }
    apply_header(ctx);
    if (const std::string error = load_library(ctx); !error.empty()) {
        report_start_error(ctx, error);
        return false;
    }
    return true;
}

void connected_work(RunContext& ctx) {
    trace(ctx, "SPS Starting Connection...");
    ctx.plc_client = std::make_unique<TS7Client>(*ctx.s7_api);
    if (ctx.batch_reads && !ctx.plc_client->HasReadMultiVars()) {
        ctx.batch_reads = false;
        trace(ctx, "SPS Reads: batch not offered by the library, single reads");
    }
    open_document(ctx);
    const bool connected = connect_plc(ctx);
    ctx.plc_connected = connected;
    if (connected) {
        if (ctx.plc_type != "LOGO!" && !read_plc_clock(ctx)) {
            report_fatal(ctx, "Error 1008: SPS Date/Time failed...");
            return;
        }
        const bool state_read = !ctx.read_state || read_cpu_state(ctx);
        read_variables(ctx, state_read ? 0 : 1);
        if (!ctx.error_flag) {
            write_summary(
                ctx, "(SPS) " + ctx.description + ": Values of " + second_word(ctx.request_line));
        }
    } else {
        report_unreached(ctx);
    }
    wind_up(ctx, Ending::kNormal, connected);
}

}  // namespace

void wind_up(RunContext& ctx, Ending ending, bool disconnect) {
    if (disconnect && ctx.plc_client) {
        ctx.plc_client->Disconnect();
    }
    close_document(ctx, ending);
    trace(ctx, "SPS Ending Connection...");
    ctx.plc_client.reset();
    close_trace_log(ctx);
}

void report_fatal(RunContext& ctx, std::string_view message) {
    trace(ctx, "SPS " + std::string(message));
    report_error(ctx, message);
    wind_up(ctx, Ending::kFatal, true);
}

int run(Environment& env, const Invocation& invocation) {
    RunContext ctx(env);
    if (prepare(ctx, invocation) && open_trace_log(ctx)) {
        connected_work(ctx);
    }
    return ctx.writer ? ctx.writer->exit_code() : 0;
}

}  // namespace pelorin
