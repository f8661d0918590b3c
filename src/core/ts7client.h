// The run's one client of the S7 library: owns the library's client handle
// and makes exactly one library call per operation.
#pragma once

#include <cstdint>
#include <string>

#include "core/s7_api.h"

namespace pelorin {

// A calendar date with a time of day. The zero value, 30 December 1899
// 00:00:00, is what an unread or invalid controller clock shows.
struct DateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const DateTime& a, const DateTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
    }
};

// How a library call under the scan's time limit went: failed with the library's code beside it,
// or not made because no time was left for it.
enum class Fetch { kOk, kFailed, kNoTime };

class TS7Client {
  public:
    explicit TS7Client(const S7Api& api);
    virtual ~TS7Client();
    TS7Client(const TS7Client&) = delete;
    TS7Client& operator=(const TS7Client&) = delete;

    int SetConnectionType(uint16_t connection_type);
    int ConnectTo(const std::string& address, int32_t rack, int32_t slot);
    int SetConnectionParams(const std::string& address, uint16_t local_tsap, uint16_t remote_tsap);
    int Connect();
    int Disconnect();
    int DBRead(int32_t db_number, int32_t start, int32_t size, void* buffer);
    int EBRead(int32_t start, int32_t size, void* buffer);
    int ABRead(int32_t start, int32_t size, void* buffer);
    int MBRead(int32_t start, int32_t size, void* buffer);
    // On success `value` becomes the controller clock; otherwise it is left alone.
    int GetPlcDateTime(DateTime& value);
    // False when the library offers no multi-item read.
    bool HasReadMultiVars() const;
    int ReadMultiVars(TS7DataItem* items, int count);
    // False when the library offers no operating-state query.
    bool HasGetPlcStatus() const;
    // On success `status` becomes 0x08 RUN, 0x04 STOP or 0x00 unknown.
    int GetPlcStatus(int& status);
    // False when the library offers no list of requests kept in flight together.
    bool HasReadList() const;
    // Each request's Result set; no request leaves when less than 3 s of `time_left_ms` remain.
    int ReadList(TQbRequest* list, int count, int32_t time_left_ms);
    // How one request of a list that ReadList took went, with the library's code of a failure
    // into `code` (0 otherwise).
    static Fetch ListResult(const TQbRequest& request, int* code);
    // Caps the parallel jobs the next connect asks for; nothing when the library has no jobs.
    void SetJobs(int jobs);
    // The parallel jobs asked for and granted; false when the library does not tell.
    bool Jobs(int& requested, int& granted);
    bool Connected();
    int PduRequested();
    int PduNegotiated();
    // The library this client calls, for the texts of its results.
    const S7Api& api() const { return api_; }

  private:
    const S7Api& api_;
    S7Object handle_;
};

// The library's text for a result code, or "LIB : Error getting text".
std::string ErrorText(const S7Api& api, int code);

DateTime ClockRecordToDateTime(const S7ClockRecord& record);

}  // namespace pelorin
