// The one record of run state. Every part of the run reads and writes its
// fields directly; it lives from the start of the process to its end.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/ts7client.h"
#include "core/writer.h"

namespace pelorin {

// Seconds a run may take unless the profile says otherwise: below the 60 s a monitor gives
// an EXE/XML sensor by default, so the document is whole before the monitor gives up.
constexpr int32_t kDefaultRunBudget = 45;
constexpr int32_t kMaxRunBudget = 900;

enum class InstallKind {
    kPrtg,
    kClient,
    kStatistic,
    kContext,
    kNagios,
    kPrometheus,
    kInflux,
};

// The selection table: up to 1024 selected variables, always ended by the end marker.
constexpr std::size_t kSelectionEntries = 1025;
constexpr std::size_t kSelectionCapacity = kSelectionEntries - 1;
inline constexpr const char* kEndMarker = "Z";
using SelectionTable = std::array<std::string, kSelectionEntries>;
// Variable options are read from at most this many characters of a profile line.
constexpr std::size_t kOptionLineLength = 1000;

// Working state of the selection while the profile is read.
struct SelectionState {
    std::size_t admitted = 0;
    std::string prefix;  // "* " and the area letter; empty selects nothing
    // Admitted lines beyond the table's room; only the first in order are kept. From the
    // first of them on, the table is a heap.
    std::size_t left_out = 0;
    // The fields (from the first ";" on) of admitted lines whose options reach beyond what
    // an entry keeps, by entry; equal entries keep the order of the file.
    std::multimap<std::string, std::string> long_fields;
    // Profile lines offered so far, and the line of each admitted entry, equal entries in the
    // order of the file.
    std::size_t lines_offered = 0;
    std::multimap<std::string, std::size_t> entry_lines;
};

struct RunContext {
    explicit RunContext(Environment& environment) : env(environment) { selection.fill(kEndMarker); }

    Environment& env;
    const S7Api* s7_api = nullptr;

    std::string request_line;
    std::string start_dir;
    std::string install_dir;
    InstallKind install_kind = InstallKind::kPrtg;
    std::string profile_path;
    // The first argument as given, known before the installation is found.
    std::string profile_name;
    // The second argument as given, the request; empty when there is none.
    std::string request;
    std::string plc_address;
    std::string rack_text;
    std::string slot_text;
    int32_t rack = 0;
    int32_t slot = 0;
    std::string plc_type;
    std::string local_tsap;
    std::string remote_tsap;
    uint16_t connection_type = 1;
    std::string sps_profile;
    std::string description;
    // The "SPS-Timeout: " value, when the profile has the key; the run's time budget.
    std::optional<std::string> timeout_text;
    int32_t run_budget_s = kDefaultRunBudget;
    // The "SPS-Reads..: " value, when the profile has the key: "single" or "batch".
    std::optional<std::string> reads_text;
    // Batched reads asked for; they happen only when the library offers them.
    bool batch_reads = false;
    // The "SPS-State..: " value, when the profile has the key: "yes" asks for the operating
    // state as the first channel.
    std::optional<std::string> state_text;
    bool read_state = false;
    std::string area_code;
    int32_t db_number = -1;
    int32_t start_address = 0;
    int32_t end_address = 1;
    SelectionTable selection;
    // The same fields by index of the selected variable: its options are read from there.
    std::map<std::size_t, std::string> selection_fields;
    // The profile line of each selected variable, by index.
    std::vector<std::size_t> selection_lines;
    SelectionState selection_state;
    std::unique_ptr<TS7Client> plc_client;
    bool trace_on = false;
    std::unique_ptr<TraceFile> trace_file;
    // Made for install_kind when the run first writes.
    std::unique_ptr<Writer> writer;
    bool error_flag = false;
    // Whether the controller connection stood (after its retry).
    bool plc_connected = false;
    int channel_count = 0;
    DateTime plc_clock;
    std::string hex_image;
};

}  // namespace pelorin
