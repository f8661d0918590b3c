// The header rules: which header values a run needs and what it makes of them. The run ends
// with error 1007 on any problem; the profile check names each at its line. Like every
// operation below the commands, one that can fail says false and tells why through its last
// parameter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup.h"

namespace pelorin {

// Every header key is this wide: the key text and ": ".
constexpr std::size_t kHeaderKeyLength = 13;

// The header key `line` begins with, if it is one the profile reader takes.
std::optional<std::string_view> header_key(std::string_view line);

// The header values of a profile as it writes them, before they are judged. A key given twice
// takes its last line's value.
struct ProfileHeader {
    std::string plc_address;
    std::string rack_text;
    std::string slot_text;
    std::string plc_type;
    std::string local_tsap;
    std::string remote_tsap;
    uint16_t connection_type = 1;
    std::string sps_profile;
    std::string description;
    // The values of the keys a profile may leave out, when it has them.
    std::optional<std::string> timeout_text;
    std::optional<std::string> reads_text;
    std::optional<std::string> state_text;
    std::optional<std::string> jobs_text;
    std::optional<std::string> idle_text;
    std::optional<std::string> spacing_text;
    // The line where each key given last stands, for the check's problems.
    std::map<std::string_view, std::size_t> key_lines;
};

// Takes the value of header line `line_number`; other lines leave the header as it is.
void take_header(ProfileHeader& header, std::string_view line, std::size_t line_number = 0);

struct HeaderProblem {
    std::string_view key;
    std::string value;
    bool given = false;  // false: the key is missing
};

// The controller and the scan's settings from the header's texts. False with `problems` set to
// the problems of the values a run needs, in the order of their keys.
bool apply_header(const ProfileHeader& header, Controller* controller, ScanSettings* settings,
                  std::vector<HeaderProblem>* problems);

// A header number: digits only, `low` to `high`, or `absent` when the key is absent. False for
// any other value.
bool bounded_number(const std::optional<std::string>& text, int32_t low, int32_t high,
                    int32_t absent, int32_t* number);
// The run's time budget in seconds: the profile's "SPS-Timeout: " value, digits only, 1 to
// 900, or the default when the key is absent. False for any other value.
bool run_budget(const std::optional<std::string>& text, int32_t* seconds);
// How long the server keeps an unused connection open: the profile's "SPS-Idle...: " value,
// digits only, 1 to 3600, or the default when the key is absent. False for any other value.
bool idle_seconds(const std::optional<std::string>& text, int32_t* seconds);
// The server's least time between two scans of one controller: the profile's "SPS-Spacing: "
// value, digits only, 0 (none) to 3600, or the default when the key is absent. False for any
// other value.
bool spacing_seconds(const std::optional<std::string>& text, int32_t* seconds);
// Whether reads are batched: the profile's "SPS-Reads..: " value, exactly "single" or
// "batch", or single when the key is absent. False for any other value.
bool batch_reads(const std::optional<std::string>& text, bool* batch);

}  // namespace pelorin
