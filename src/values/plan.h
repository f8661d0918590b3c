// The read plan of one selected variable, and its channel from the bytes read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "values/options.h"

namespace pelorin {

// Everything needed to read one variable and to report it.
struct ReadPlan {
    std::string item;        // the selected variable, as the selection keeps it
    char area = 'M';         // E, A, M or D
    char size_letter = 'B';  // B, W, D or X
    int32_t block = -1;      // the requested data block; -1 when the request names none
    int32_t address = 0;     // the first byte
    int32_t size = 1;        // bytes read: 1, 2 or 4
    int bit = 0;             // for a bit, its number in the byte
    VariableFormat format;   // its unit and settings moved into `channel`
    // The channel's part that every read of the variable shares, made once: its name with the
    // address and label apart, its unit and settings.
    Channel channel;
};

// The plan of selected variable `item` under a request for data block `block` into `plan`.
// `option_text` is the line's text from its first ";" on when the selected variable lost part
// of it. False when the variable is not read, with `err` its error entry; `err` stays empty for
// a line that names no read code of ours, which is passed over in silence. The plan then still
// names the variable for its channel.
bool plan_variable(std::string_view item, std::string_view option_text, int32_t block,
                   ReadPlan* plan, std::string* err);

// The channel of a planned variable from its bytes.
Channel read_channel(const ReadPlan& plan, const uint8_t* bytes);
// The same into `channel`, whose texts keep their room from the channel it held before.
void read_channel_into(const ReadPlan& plan, const uint8_t* bytes, Channel* channel);

// The channel of a planned variable that was not read; `message` is its error entry.
Channel unread_channel(const ReadPlan& plan, ReadState state, std::string message);

}  // namespace pelorin
