// What every writer shares: whole lines to standard output, with the control characters of
// inserted texts blanked, and the channel key of the line flavours.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/environment.h"

namespace pelorin {

// `end` is CR LF for the kinds PRTG's probes read, LF for the kinds that reject CR.
void write_line(Environment& env, std::string_view text, std::string_view end = "\r\n");
// The line of `pieces` appended to `out` as write_line writes it, for several lines written at
// once.
void append_line(std::string& out, std::initializer_list<std::string_view> pieces,
                 std::string_view end = "\r\n");

// The channel name with each of ` /\[]*():` as "_", and at most 99 characters behind each.
std::string channel_key(std::string_view name);

// The channel with its texts as valid UTF-8, for the flavours whose consumers take nothing else
// (prometheus, influx, nagios): a character split by the selection's cut is dropped whole.
Channel utf8_channel(const Channel& channel);

}  // namespace pelorin
