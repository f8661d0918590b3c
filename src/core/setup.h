// What a profile and a request set for every scan of them: the controller and how to reach it,
// the scan's settings, and the area and range it reads. Made once by the start; a server keeps
// them apart from the record of each scan.
#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// Seconds a run may take unless the profile says otherwise: below the 60 s a monitor gives
// an EXE/XML sensor by default, so the document is whole before the monitor gives up.
constexpr int32_t kDefaultRunBudget = 45;
constexpr int32_t kMaxRunBudget = 900;
// Parallel jobs asked of a controller unless the profile caps them, for devices that mishandle
// more than one.
constexpr int32_t kMaxJobs = 8;
// Seconds the server keeps a controller's connection open without a scan.
constexpr int32_t kDefaultIdleSeconds = 60;
constexpr int32_t kMaxIdleSeconds = 3600;
// Seconds between two scans the server begins on one controller; 0: no spacing.
constexpr int32_t kDefaultSpacingSeconds = 1;
constexpr int32_t kMaxSpacingSeconds = 3600;

// The kind of an installation, which chooses the flavour of its output.
enum class InstallKind {
    kPrtg,
    kClient,
    kStatistic,
    kContext,
    kNagios,
    kPrometheus,
    kInflux,
};

struct Controller {
    std::string plc_address;
    int32_t rack = 0;
    int32_t slot = 0;
    std::string plc_type;  // "LOGO!" connects by transport points and keeps no clock
    std::string local_tsap;
    std::string remote_tsap;
    uint16_t connection_type = 1;
    int32_t jobs = kMaxJobs;

    bool is_logo() const { return plc_type == "LOGO!"; }
};

struct ScanSettings {
    std::string description;
    std::string sps_profile;
    int32_t run_budget_s = kDefaultRunBudget;
    // Batched reads asked for; they happen only when the library offers them.
    bool batch_reads = false;
    // The operating state as the first channel.
    bool read_state = false;
    // The server's idle time of the controller's connection; the one-shot run has none.
    int32_t idle_s = kDefaultIdleSeconds;
    // The server's least time between two scans of the controller; the one-shot run has none.
    int32_t spacing_s = kDefaultSpacingSeconds;
};

// The area or data block and the address range one request reads.
struct Request {
    std::string request_line;
    std::string area_code;  // "Ex", "Ax", "Mx" or "Dx"; empty: the line names no area
    int32_t db_number = -1;
    int32_t start_address = 0;
    int32_t end_address = 1;
};

}  // namespace pelorin
