// The channel model: what every output flavour writes for one variable, whether it was read
// or not, and the PRTG settings its options carry.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/decimal.h"

namespace pelorin {

// A channel setting as the profile writes it, which the documents show as it stands; a limit
// also as its exact number, which the flavours that judge a value compare with.
struct Setting {
    std::string text;
    std::optional<Decimal> number;
};

// What a variable's options tell PRTG about its channel. Only the XML flavour shows them all.
struct ChannelSettings {
    std::string unit_kind;  // a PRTG unit other than Custom; empty: the unit text as is
    bool is_float = false;
    std::optional<Setting> limit_max_error;
    std::optional<Setting> limit_max_warning;
    std::optional<Setting> limit_min_warning;
    std::optional<Setting> limit_min_error;
    std::optional<Setting> limit_error_msg;
    std::optional<Setting> limit_warning_msg;
    std::optional<Setting> value_lookup;
};

// The settings written as elements of their own, by PRTG key, in the document's order: the
// four limits (numbers), the two limit messages, the value lookup. Const or not, as given.
constexpr std::size_t kLimitNumbers = 4;
template <typename Settings>
auto channel_setting_fields(Settings& s) {
    using Field = decltype(&s.value_lookup);
    return std::array<std::pair<const char*, Field>, 7>{{{"LimitMaxError", &s.limit_max_error},
                                                         {"LimitMaxWarning", &s.limit_max_warning},
                                                         {"LimitMinWarning", &s.limit_min_warning},
                                                         {"LimitMinError", &s.limit_min_error},
                                                         {"LimitErrorMsg", &s.limit_error_msg},
                                                         {"LimitWarningMsg", &s.limit_warning_msg},
                                                         {"ValueLookup", &s.value_lookup}}};
}

enum class ReadState {
    kRead,
    kFailed,   // the library refused the read; `message` is its error entry
    kNotRead,  // never asked for: its own line is unusable, or the run's time ran out
};

// What an error entry tells of, so that no writer needs to read its text.
enum class EntryKind {
    kLibrary,            // a library call failed: the connection, the clock
    kReadFailure,        // a variable's read failed
    kState,              // the operating state could not be read
    kLine,               // a selected line cannot be read as it is written
    kTimeLimit,          // the run's time limit left variables unread
    kSelectionOverflow,  // more variables were selected than one scan reads
};

// Which texts of a channel end where the selection cut the variable's line. The selection keeps
// 99 characters of a line, and that cut may split a character of a multi-byte encoding: the
// flavours that must write UTF-8 drop a character split there whole. A text that was not cut
// keeps every byte, even one that ends in what could begin a character ("Flu\xdf", Windows-1252).
struct LineCut {
    bool name = false;
    bool unit = false;
    // The length of the beginning of `message` that ends at the cut, in an entry that quotes
    // the selected variable; 0: none.
    std::size_t message = 0;
};

enum class ChannelKind {
    kVariable,
    kCpuState,  // the controller's operating state: its state text stands where a unit does
};

// The controller's operating states as the library gives them (Snap7's values).
constexpr int kCpuRun = 0x08;
constexpr int kCpuStop = 0x04;
constexpr int kCpuUnknown = 0x00;

struct Channel {
    std::string name;     // address prefix, ": ", the profile's text
    std::string address;  // the name's address prefix: "MW10", "DB5.DBX4.1"
    std::string label;    // the profile's text behind the address and its ": "
    std::string value;
    // The value as a number, when it is one a monitor can graph; the state channel's is the
    // status number.
    std::optional<double> number;
    std::string unit;  // the text shown beside the value; empty: none
    ChannelSettings settings;
    ReadState state = ReadState::kRead;
    std::string message;  // the error entry of a variable not read; empty: none of its own
    EntryKind entry_kind = EntryKind::kReadFailure;
    int result = 0;  // the library's result of a failed read
    ChannelKind kind = ChannelKind::kVariable;
    // The variable's line in the profile, which tells apart two lines of one address and name;
    // 0: none.
    std::size_t line = 0;
    LineCut cut;
};

}  // namespace pelorin
