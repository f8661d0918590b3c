// The controller connection, the clock query, the time limit and the texts of results.
#include "plc/connection.h"

#include <cstdio>
#include <string>

#include "core/text.h"

namespace pelorin {

namespace {

bool connect_s7(const PlcLink& link, const Controller& controller, bool retry, int* result) {
    TS7Client& client = link.client;
    client.SetConnectionType(controller.connection_type);
    link.trace("SPS Connection-Type: " + connection_type_name(controller.connection_type));
    *result = client.ConnectTo(controller.plc_address, controller.rack, controller.slot);
    if (retry && !client.Connected() && link.time_for_call()) {
        link.env.sleep_ms(1000);
        link.trace("SPS Connection failed - Retry");
        *result = client.ConnectTo(controller.plc_address, controller.rack, controller.slot);
    }
    return *result == 0;
}

bool connect_logo(const PlcLink& link, const Controller& controller, int* result) {
    TS7Client& client = link.client;
    client.SetConnectionParams(controller.plc_address, tsap_value(controller.local_tsap),
                               tsap_value(controller.remote_tsap));
    *result = client.Connect();
    return *result == 0;
}

}  // namespace

bool PlcLink::time_for_call() const {
    return env.monotonic_ms() + call_reserve_ms <= deadline_ms;
}

bool connect_client(const PlcLink& link, const Controller& controller, int* result) {
    link.client.SetJobs(controller.jobs);
    return controller.is_logo() ? connect_logo(link, controller, result)
                                : connect_s7(link, controller, true, result);
}

bool connect_once(const PlcLink& link, const Controller& controller, int* result) {
    link.client.SetJobs(controller.jobs);
    return controller.is_logo() ? connect_logo(link, controller, result)
                                : connect_s7(link, controller, false, result);
}

void trace_connected(const PlcLink& link, const Controller& controller) {
    if (controller.is_logo()) {
        link.trace("SPS Connected: " + controller.plc_address + ", LTsap=" + controller.local_tsap +
                   ", RTsap=" + controller.remote_tsap);
    } else {
        link.trace("SPS Connected: " + controller.plc_address + " Rack=" +
                   std::to_string(controller.rack) + ", Slot=" + std::to_string(controller.slot));
    }
    link.trace("PDU Requested = " + std::to_string(link.client.PduRequested()));
    link.trace("PDU Negotiated = " + std::to_string(link.client.PduNegotiated()));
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

Fetch read_plc_clock(const PlcLink& link, DateTime* clock, int* code) {
    S7ClockRecord record{};
    Fetch fetch = Fetch::kOk;
    *code = 0;
    if (link.pipeline != nullptr && link.pipeline->clock(&record, &fetch, code)) {
        if (fetch == Fetch::kNoTime) {
            return fetch;
        }
        if (fetch == Fetch::kOk) {
            *clock = ClockRecordToDateTime(record);
        }
    } else if (!link.time_for_call()) {
        return Fetch::kNoTime;
    } else {
        const int result = link.client.GetPlcDateTime(*clock);
        if (result != 0) {
            *code = result;
            fetch = Fetch::kFailed;
        }
    }
    char text[64];
    (void)std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d", clock->day, clock->month,
                        clock->year % 100, clock->hour, clock->minute);
    link.trace(std::string("PDU Date/Time: ") + text);
    return fetch;
}

std::string result_text(const S7Api& api, int32_t result) {
    return result < 0 ? std::string("Library Error (-1)") : trim(ErrorText(api, result));
}

std::string failure_entry(const PlcLink& link, int32_t result, std::string_view operation_text) {
    const std::string error_text = "SPS " + result_text(link.client.api(), result);
    const std::string operation = trim(operation_text);
    link.trace("SPS " + operation + " --> " + error_text);
    return operation + ": " + error_text;
}

}  // namespace pelorin
