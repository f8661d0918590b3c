// The variable loop: each selected variable read, dumped, decoded and written.
#include "values/variables.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "output/output.h"
#include "output/trace.h"
#include "plc/connection.h"
#include "values/batch.h"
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

namespace {

// A selected variable as the loop takes it: read, reported as unreadable, or passed over.
struct Prepared {
    std::size_t index = 0;
    bool readable = false;
    std::string problem;  // the entry of a variable that is not read, if any
    int32_t address = 0;
    int32_t size = 0;
    std::optional<VariableFormat> format;  // only a variable with options has one
};

Prepared prepare_variable(const RunContext& ctx, std::size_t i) {
    Prepared prepared;
    prepared.index = i;
    const std::string& item = ctx.selection[i];
    prepared.size = item.size() >= 2 && is_area_letter(item[0]) ? read_size(item[1]) : 0;
    if (prepared.size == 0) {
        return prepared;  // no read code of ours
    }
    if (parse_address(item, prepared.address) != AddressProblem::none) {
        prepared.problem = "Variable " + item + ": address invalid, not read";
        return prepared;
    }
    const auto long_fields = ctx.selection_fields.find(i);
    FormatResult described = variable_format(item, long_fields == ctx.selection_fields.end()
                                                       ? std::string_view()
                                                       : std::string_view(long_fields->second));
    if (!described.format) {
        prepared.problem = "Variable " + item + ": " + described.error + ", not read";
        return prepared;
    }
    if (described.format->has_options) {
        prepared.format = std::move(described.format);
    }
    prepared.readable = true;
    return prepared;
}

// False, with the entry for the variables from selection entry `i` on, when the budget is spent.
bool time_for_read(RunContext& ctx, std::size_t i) {
    if (time_for_call(ctx)) {
        return true;
    }
    std::size_t unread = i;
    while (unread < kSelectionCapacity && ctx.selection[unread] != kEndMarker) {
        ++unread;
    }
    report_unreadable(ctx, "Run time limit of " + std::to_string(ctx.run_budget_s) +
                               " s reached: " + std::to_string(unread - i) + " variables not read");
    return false;
}

void read_prepared(RunContext& ctx, const Prepared& prepared) {
    read_variable(ctx, ctx.selection[prepared.index], prepared.address, prepared.size,
                  prepared.size, ctx.db_number, prepared.format ? &*prepared.format : nullptr);
}

void trace_get(RunContext& ctx, int32_t start, int32_t items, int32_t size, int32_t block) {
    if (tracing(ctx)) {
        const std::string block_part =
            ctx.area_code[0] == 'D' ? "DBase=" + std::to_string(block) + "," : std::string();
        trace(ctx, "Get " + block_part + ctx.area_code + ": Start=" + std::to_string(start) +
                       ", Items=" + std::to_string(items) + ", Size=" + std::to_string(size));
    }
}

void report_variable(RunContext& ctx, const std::string& item, const uint8_t* buffer, int32_t size,
                     int32_t block, const VariableFormat* format);

int32_t area_number(char area) {
    switch (area) {
        case 'E':
            return 0x81;
        case 'A':
            return 0x82;
        case 'M':
            return 0x83;
        default:
            return 0x84;
    }
}

// One multi-item request sent: the call's result, and each item's record and bytes.
struct SentRequest {
    int result = 0;
    std::vector<TS7DataItem> items;
    std::vector<std::vector<uint8_t>> data;
};

SentRequest send_request(RunContext& ctx, const BatchRequest& request) {
    SentRequest sent;
    sent.items.resize(request.items.size());
    sent.data.resize(request.items.size());
    int32_t bytes = 0;
    for (std::size_t i = 0; i < request.items.size(); ++i) {
        const ByteRange& range = request.items[i];
        sent.data[i].assign(static_cast<std::size_t>(range.size), 0);
        TS7DataItem& record = sent.items[i];
        record.Area = area_number(range.area);
        record.WordLen = 0x02;
        record.Result = -1;
        record.DBNumber = range.block;
        record.Start = range.start;
        record.Amount = range.size;
        record.pdata = sent.data[i].data();
        bytes += range.size;
    }
    trace(ctx, "Get Batch: Items=" + std::to_string(request.items.size()) +
                   ", Bytes=" + std::to_string(bytes));
    sent.result =
        ctx.plc_client->ReadMultiVars(sent.items.data(), static_cast<int>(sent.items.size()));
    return sent;
}

// Each variable as a single read would leave it; a failed item or request is read again
// variable by variable, so that every variable gets its own result and entry.
void read_batched(RunContext& ctx, const std::vector<Prepared>& variables) {
    std::vector<ByteRange> reads;
    for (const Prepared& prepared : variables) {
        if (prepared.readable) {
            const char area = ctx.selection[prepared.index][0];
            reads.push_back(
                {area, area == 'D' ? ctx.db_number : 0, prepared.address, prepared.size});
        }
    }
    const std::vector<BatchRequest> requests = plan_batches(reads, ctx.plc_client->PduNegotiated());
    std::size_t read = 0;
    std::size_t request = 0;
    SentRequest sent;
    for (const Prepared& prepared : variables) {
        const std::string& item = ctx.selection[prepared.index];
        ctx.area_code = item.substr(0, 2);
        if (!prepared.readable) {
            if (!prepared.problem.empty()) {
                report_unreadable(ctx, prepared.problem);
            }
            continue;
        }
        if (request + 1 < requests.size() && read == requests[request + 1].first_read) {
            ++request;
        }
        const BatchRequest& planned = requests[request];
        const std::size_t k = read - planned.first_read;
        ++read;
        if (k == 0) {
            if (!time_for_read(ctx, prepared.index)) {
                return;
            }
            sent = send_request(ctx, planned);
        }
        const std::size_t at = planned.item_of[k];
        if (sent.result != 0 || sent.items[at].Result != 0) {
            if (!time_for_read(ctx, prepared.index)) {
                return;
            }
            read_prepared(ctx, prepared);
            continue;
        }
        std::array<uint8_t, kReadBuffer> buffer{};
        const auto offset = static_cast<std::size_t>(prepared.address - planned.items[at].start);
        std::copy_n(sent.data[at].begin() + static_cast<std::ptrdiff_t>(offset), prepared.size,
                    buffer.begin());
        const int32_t block = ctx.db_number;
        trace_get(ctx, prepared.address, prepared.size, prepared.size, block);
        report_variable(ctx, item, buffer.data(), prepared.size, block,
                        prepared.format ? &*prepared.format : nullptr);
    }
}

}  // namespace

void read_variables(RunContext& ctx) {
    const std::size_t left_out = ctx.selection_state.left_out;
    if (left_out > 0) {
        report_unreadable(ctx, "Selection: " + std::to_string(left_out) +
                                   " variables beyond the first " +
                                   std::to_string(kSelectionCapacity) + " not read");
    }
    if (ctx.batch_reads) {
        std::vector<Prepared> variables;
        for (std::size_t i = 0; i < kSelectionCapacity && ctx.selection[i] != kEndMarker; ++i) {
            variables.push_back(prepare_variable(ctx, i));
        }
        read_batched(ctx, variables);
        return;
    }
    for (std::size_t i = 0; i < kSelectionCapacity && ctx.selection[i] != kEndMarker; ++i) {
        ctx.area_code = ctx.selection[i].substr(0, 2);
        const Prepared prepared = prepare_variable(ctx, i);
        if (!prepared.readable) {
            if (!prepared.problem.empty()) {
                report_unreadable(ctx, prepared.problem);
            }
            continue;
        }
        if (!time_for_read(ctx, i)) {
            return;
        }
        read_prepared(ctx, prepared);
    }
}

void read_variable(RunContext& ctx, const std::string& item, int32_t start, int32_t items,
                   int32_t size, int32_t block, const VariableFormat* format) {
    trace_get(ctx, start, items, size, block);
    std::array<uint8_t, kReadBuffer> buffer{};
    TS7Client& client = *ctx.plc_client;
    int result = 0;
    switch (ctx.area_code[0]) {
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
    report_variable(ctx, item, buffer.data(), size, block, format);
}

namespace {

void report_variable(RunContext& ctx, const std::string& item, const uint8_t* buffer, int32_t size,
                     int32_t block, const VariableFormat* format) {
    const char area = ctx.area_code[0];
    const char size_letter = ctx.area_code[1];
    const std::string block_prefix =
        area == 'D' ? "DB" + std::to_string(block) + ".DB" : std::string();
    hex_dump(ctx, buffer, static_cast<std::size_t>(size));

    if (format != nullptr) {
        int bit = 0;
        if (size_letter == 'X') {
            bit = item[item.find('.') + 1] - '0';
        }
        // The name as without options; the unit is the first field that is no option.
        const std::string name = size_letter == 'X'
                                     ? name_bit_channel(item, block, block_prefix).name
                                     : name_channel(item, DataType::Int, block, block_prefix).name;
        write_channel(ctx, name, value_text(*format, buffer, static_cast<std::size_t>(size), bit),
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
        type == DataType::Real ? real_text(buffer) : integer_text(ctx.hex_image, type);
    const ChannelNaming channel = name_channel(item, type, block, block_prefix);
    write_channel(ctx, channel.name, value, channel.unit, type == DataType::Real);
}

}  // namespace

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
