// The controller connection, the clock query, the run's time budget and check_result.
#include "plc/connection.h"

#include <cstdio>
#include <string>

#include "core/text.h"
#include "output/output.h"
#include "output/trace.h"

namespace pelorin {

namespace {

void trace_pdu(RunContext& ctx) {
    trace(ctx, "PDU Requested = " + std::to_string(ctx.plc_client->PduRequested()));
    trace(ctx, "PDU Negotiated = " + std::to_string(ctx.plc_client->PduNegotiated()));
}

int connect_s7(RunContext& ctx) {
    TS7Client& client = *ctx.plc_client;
    client.SetConnectionType(ctx.connection_type);
    trace(ctx, "SPS Connection-Type: " + connection_type_name(ctx.connection_type));
    int result = client.ConnectTo(ctx.plc_address, ctx.rack, ctx.slot);
    if (!client.Connected() && time_for_call(ctx)) {
        ctx.env.sleep_ms(1000);
        trace(ctx, "SPS Connection failed - Retry");
        result = client.ConnectTo(ctx.plc_address, ctx.rack, ctx.slot);
    }
    return result;
}

int connect_logo(RunContext& ctx) {
    TS7Client& client = *ctx.plc_client;
    client.SetConnectionParams(ctx.plc_address, tsap_value(ctx.local_tsap),
                               tsap_value(ctx.remote_tsap));
    return client.Connect();
}

}  // namespace

int connect_client(RunContext& ctx) {
    return ctx.plc_type == "LOGO!" ? connect_logo(ctx) : connect_s7(ctx);
}

bool connect_plc(RunContext& ctx) {
    if (!check_result(ctx, connect_client(ctx), "Unit Connection")) {
        return false;
    }
    if (ctx.plc_type == "LOGO!") {
        trace(ctx, "SPS Connected: " + ctx.plc_address + ", LTsap=" + ctx.local_tsap +
                       ", RTsap=" + ctx.remote_tsap);
    } else {
        trace(ctx, "SPS Connected: " + ctx.plc_address + " Rack=" + std::to_string(ctx.rack) +
                       ", Slot=" + std::to_string(ctx.slot));
    }
    trace_pdu(ctx);
    return true;
}

std::string connection_type_name(uint16_t type) {
    switch (type) {
        case 1:
            return "PG";
        case 2:
            return "OP";
        case 3:
            return "S7 Basic";
        default:
            return std::to_string(type);
    }
}

uint16_t tsap_value(std::string_view text) {
    const std::string digits = std::string(cut(text, 0, 2)) + std::string(cut(text, 3, 2));
    return static_cast<uint16_t>(hex4_value(digits));
}

bool read_plc_clock(RunContext& ctx) {
    if (!time_for_call(ctx)) {
        return true;  // the variable loop reports the spent budget
    }
    try {
        ctx.plc_client->GetPlcDateTime(ctx.plc_clock);
    } catch (...) {
        return false;
    }
    const DateTime& clock = ctx.plc_clock;
    char text[64];
    (void)std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d", clock.day, clock.month,
                        clock.year % 100, clock.hour, clock.minute);
    trace(ctx, std::string("PDU Date/Time: ") + text);
    return true;
}

bool time_for_call(RunContext& ctx) {
    constexpr int64_t kLongestCallMs = 3000;  // the library's answer timeout
    return ctx.env.monotonic_ms() + kLongestCallMs <= int64_t{ctx.run_budget_s} * 1000;
}

std::string result_text(const S7Api& api, int32_t result) {
    return result < 0 ? std::string("Library Error (-1)") : trim(ErrorText(api, result));
}

std::string failure_entry(RunContext& ctx, int32_t result, std::string_view operation_text) {
    const std::string error_text = "SPS " + result_text(*ctx.s7_api, result);
    const std::string operation = trim(operation_text);
    trace(ctx, "SPS " + operation + " --> " + error_text);
    return operation + ": " + error_text;
}

bool check_result(RunContext& ctx, int32_t result, std::string_view message) {
    if (result == 0) {
        return true;
    }
    report_error(ctx, failure_entry(ctx, result, message));
    return false;
}

}  // namespace pelorin
