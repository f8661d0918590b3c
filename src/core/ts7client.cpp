// TS7Client: one library call per operation, and the clock record's conversion.
#include "core/ts7client.h"

#include <array>
#include <cstring>

namespace pelorin {

TS7Client::TS7Client(const S7Api& api) : api_(api), handle_(api.Cli_Create()) {}

TS7Client::~TS7Client() {
    api_.Cli_Destroy(&handle_);
}

int TS7Client::SetConnectionType(uint16_t connection_type) {
    return api_.Cli_SetConnectionType(handle_, connection_type);
}

int TS7Client::ConnectTo(const std::string& address, int32_t rack, int32_t slot) {
    return api_.Cli_ConnectTo(handle_, address.c_str(), rack, slot);
}

int TS7Client::SetConnectionParams(const std::string& address, uint16_t local_tsap,
                                   uint16_t remote_tsap) {
    return api_.Cli_SetConnectionParams(handle_, address.c_str(), local_tsap, remote_tsap);
}

int TS7Client::Connect() {
    return api_.Cli_Connect(handle_);
}

int TS7Client::Disconnect() {
    return api_.Cli_Disconnect(handle_);
}

int TS7Client::DBRead(int32_t db_number, int32_t start, int32_t size, void* buffer) {
    return api_.Cli_DBRead(handle_, db_number, start, size, buffer);
}

int TS7Client::EBRead(int32_t start, int32_t size, void* buffer) {
    return api_.Cli_EBRead(handle_, start, size, buffer);
}

int TS7Client::ABRead(int32_t start, int32_t size, void* buffer) {
    return api_.Cli_ABRead(handle_, start, size, buffer);
}

int TS7Client::MBRead(int32_t start, int32_t size, void* buffer) {
    return api_.Cli_MBRead(handle_, start, size, buffer);
}

int TS7Client::GetPlcDateTime(DateTime& value) {
    S7ClockRecord record{};
    const int result = api_.Cli_GetPlcDateTime(handle_, &record);
    if (result == 0) {
        value = ClockRecordToDateTime(record);
    }
    return result;
}

bool TS7Client::HasReadMultiVars() const {
    return api_.Cli_ReadMultiVars != nullptr;
}

int TS7Client::ReadMultiVars(TS7DataItem* items, int count) {
    return api_.Cli_ReadMultiVars(handle_, items, count);
}

bool TS7Client::HasGetPlcStatus() const {
    return api_.Cli_GetPlcStatus != nullptr;
}

int TS7Client::GetPlcStatus(int& status) {
    return api_.Cli_GetPlcStatus(handle_, &status);
}

bool TS7Client::HasReadList() const {
    return api_.Qb_ReadList != nullptr;
}

int TS7Client::ReadList(TQbRequest* list, int count, int32_t time_left_ms) {
    return api_.Qb_ReadList(handle_, list, count, time_left_ms);
}

Fetch TS7Client::ListResult(const TQbRequest& request, int* code) {
    // The library's result of a request that the time limit kept back, unsent.
    constexpr int32_t kNotSentInTime = 509;
    *code = 0;
    if (request.Result == kNotSentInTime) {
        return Fetch::kNoTime;
    }
    if (request.Result != 0) {
        *code = request.Result;
        return Fetch::kFailed;
    }
    return Fetch::kOk;
}

void TS7Client::SetJobs(int jobs) {
    if (api_.Qb_SetJobs != nullptr) {
        api_.Qb_SetJobs(handle_, jobs);
    }
}

bool TS7Client::Jobs(int& requested, int& granted) {
    return api_.Qb_GetJobs != nullptr && api_.Qb_GetJobs(handle_, &requested, &granted) == 0;
}

bool TS7Client::Connected() {
    int flag = 0;
    return api_.Cli_GetConnected(handle_, &flag) == 0 && flag != 0;
}

int TS7Client::PduRequested() {
    int requested = 0;
    int negotiated = 0;
    api_.Cli_GetPduLength(handle_, &requested, &negotiated);
    return requested;
}

int TS7Client::PduNegotiated() {
    int requested = 0;
    int negotiated = 0;
    api_.Cli_GetPduLength(handle_, &requested, &negotiated);
    return negotiated;
}

std::string ErrorText(const S7Api& api, int code) {
    std::array<char, 1024> buffer{};
    if (api.Cli_ErrorText(code, buffer.data(), static_cast<int>(buffer.size())) != 0) {
        return "LIB : Error getting text";
    }
    const void* nul = std::memchr(buffer.data(), '\0', buffer.size());
    const std::size_t length =
        nul == nullptr ? buffer.size()
                       : static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data());
    return std::string(buffer.data(), length);
}

namespace {

bool is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t days_in_month(int64_t year, int64_t month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) {
        return 29;
    }
    return kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

DateTime ClockRecordToDateTime(const S7ClockRecord& record) {
    // Widened, so that no field value of a misbehaving library can overflow.
    const int64_t year = int64_t{record.year} + 1900;
    const int64_t month = int64_t{record.mon} + 1;
    const int64_t day = record.mday;
    const bool date_valid = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                            day <= days_in_month(year, month);
    const bool time_valid = record.hour >= 0 && record.hour <= 23 && record.min >= 0 &&
                            record.min <= 59 && record.sec >= 0 && record.sec <= 59;
    if (!date_valid || !time_valid) {
        return DateTime{};
    }
    return DateTime{static_cast<int>(year),
                    static_cast<int>(month),
                    static_cast<int>(day),
                    record.hour,
                    record.min,
                    record.sec};
}

}  // namespace pelorin
