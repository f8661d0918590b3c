// The variable loop: each selected variable read, dumped, decoded and written.
#include "values/variables.h"

#include <array>
#include <string_view>

#include "core/text.h"
#include "output/output.h"
#include "output/trace.h"
#include "plc/connection.h"
#include "values/decode.h"

namespace pelorin {

namespace {

constexpr std::size_t kReadBuffer = 256;

int32_t read_size(char size_letter) {
    switch (size_letter) {
        case 'B':
        case 'X':
            return 1;
        case 'W':
            return 2;
        case 'D':
            return 4;
        default:
            return 0;
    }
}

bool is_area_letter(char c) {
    return c == 'E' || c == 'A' || c == 'M' || c == 'D';
}

void report_unreadable(RunContext& ctx, std::string_view message) {
    trace(ctx, "SPS " + std::string(message));
    report_error(ctx, message);
}

}  // namespace

AddressProblem parse_address(std::string_view item, int32_t& address) {
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos || item.size() < 2) {
        return AddressProblem::invalid;
    }
    std::string_view text = item.substr(2, colon - 2);
    if (item[1] == 'X') {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || text.size() != dot + 2 || !is_digit(text[dot + 1])) {
            return AddressProblem::invalid;
        }
        if (text[dot + 1] > '7') {
            return AddressProblem::bit_above_7;
        }
        text = text.substr(0, dot);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return AddressProblem::invalid;
    }
    const auto value = parse_int32(text);
    if (!value || *value > kMaxByteAddress) {
        return AddressProblem::above_65535;
    }
    address = *value;
    return AddressProblem::none;
}

void read_variables(RunContext& ctx) {
    const std::size_t left_out = ctx.selection_state.left_out;
    if (left_out > 0) {
        report_unreadable(ctx, "Selection: " + std::to_string(left_out) +
                                   " variables beyond the first " +
                                   std::to_string(kSelectionCapacity) + " not read");
    }
    for (std::size_t i = 0; i < kSelectionCapacity && ctx.selection[i] != kEndMarker; ++i) {
        const std::string& item = ctx.selection[i];
        ctx.area_code = item.substr(0, 2);
        const int32_t size = item.size() >= 2 && is_area_letter(item[0]) ? read_size(item[1]) : 0;
        if (size == 0) {
            continue;  // no read code of ours
        }
        int32_t address = 0;
        if (parse_address(item, address) != AddressProblem::none) {
            report_unreadable(ctx, "Variable " + item + ": address invalid, not read");
            continue;
        }
        const auto long_fields = ctx.selection_fields.find(i);
        const FormatResult described =
            variable_format(item, long_fields == ctx.selection_fields.end()
                                      ? std::string_view()
                                      : std::string_view(long_fields->second));
        if (!described.format) {
            report_unreadable(ctx, "Variable " + item + ": " + described.error + ", not read");
            continue;
        }
        if (!time_for_call(ctx)) {
            std::size_t unread = i;
            while (unread < kSelectionCapacity && ctx.selection[unread] != kEndMarker) {
                ++unread;
            }
            report_unreadable(ctx, "Run time limit of " + std::to_string(ctx.run_budget_s) +
                                       " s reached: " + std::to_string(unread - i) +
                                       " variables not read");
            return;
        }
        read_variable(ctx, item, address, size, size, ctx.db_number,
                      described.format->has_options ? &*described.format : nullptr);
    }
}

void read_variable(RunContext& ctx, const std::string& item, int32_t start, int32_t items,
                   int32_t size, int32_t block, const VariableFormat* format) {
    const char area = ctx.area_code[0];
    const char size_letter = ctx.area_code[1];
    if (tracing(ctx)) {
        const std::string block_part =
            area == 'D' ? "DBase=" + std::to_string(block) + "," : std::string();
        trace(ctx, "Get " + block_part + ctx.area_code + ": Start=" + std::to_string(start) +
                       ", Items=" + std::to_string(items) + ", Size=" + std::to_string(size));
    }
    const std::string block_prefix =
        area == 'D' ? "DB" + std::to_string(block) + ".DB" : std::string();

    std::array<uint8_t, kReadBuffer> buffer{};
    TS7Client& client = *ctx.plc_client;
    int result = 0;
    switch (area) {
        case 'E':
            result = client.EBRead(start, items, buffer.data());
            break;
        case 'A':
            result = client.ABRead(start, items, buffer.data());
            break;
        case 'M':
            result = client.MBRead(start, items, buffer.data());
            break;
        default:
            result = client.DBRead(block, start, items, buffer.data());
            break;
    }
    if (!check_result(ctx, result, ctx.area_code + "-Read")) {
        return;
    }
    hex_dump(ctx, buffer.data(), static_cast<std::size_t>(size));

    if (format != nullptr) {
        int bit = 0;
        if (size_letter == 'X') {
            bit = item[item.find('.') + 1] - '0';
        }
        // The name as without options; the unit is the first field that is no option.
        const std::string name = size_letter == 'X'
                                     ? name_bit_channel(item, block, block_prefix).name
                                     : name_channel(item, DataType::Int, block, block_prefix).name;
        write_channel(ctx, name,
                      value_text(*format, buffer.data(), static_cast<std::size_t>(size), bit),
                      format->unit, format->settings);
        return;
    }

    if (size_letter == 'X') {
        const std::size_t dot = item.find('.');
        const auto bit = static_cast<std::size_t>(item[dot + 1] - '0');
        const ChannelNaming channel = name_bit_channel(item, block, block_prefix);
        write_channel(ctx, channel.name, bit_image(buffer[0]).substr(bit, 1), channel.unit);
        return;
    }
    const DataType type = choose_type(item, size_letter);
    const std::string value =
        type == DataType::Real ? real_text(buffer.data()) : integer_text(ctx.hex_image, type);
    const ChannelNaming channel = name_channel(item, type, block, block_prefix);
    write_channel(ctx, channel.name, value, channel.unit, type == DataType::Real);
}

void hex_dump(RunContext& ctx, const uint8_t* bytes, std::size_t count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    ctx.hex_image.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const char digits[2] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 0x0F]};
        ctx.hex_image.append(digits, 2);
    }
    if (!tracing(ctx)) {
        return;
    }
    std::string dump;
    std::size_t in_line = 0;
    for (std::size_t i = 0; i < count; ++i) {
        dump.append(ctx.hex_image, 2 * i, 2);
        dump.push_back(' ');
        if (++in_line == 16) {
            trace(ctx, "DMP " + dump);
            dump.clear();
            in_line = 0;
        }
    }
    if (!dump.empty()) {
        while (dump.size() < 40) {
            dump.append(" ..");
        }
        trace(ctx, "DMP " + dump);
    }
}

}  // namespace pelorin
