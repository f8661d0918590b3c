// Read plans: a selected variable's address, size and format, worked out once, before any read.
#include "values/plan.h"

#include "core/text.h"
#include "values/address.h"
#include "values/decode.h"
#include "values/naming.h"

namespace pelorin {

Planned plan_variable(std::string_view item, std::string_view option_text, int32_t block) {
    Planned planned;
    ReadPlan& plan = planned.plan;
    plan.item = std::string(item);
    plan.block = block;
    if (item.size() < 2 || !is_area_letter(item[0]) || read_size(item[1]) == 0) {
        return planned;  // no read code of ours
    }
    plan.area = item[0];
    plan.size_letter = item[1];
    plan.size = read_size(item[1]);
    if (parse_address(item, plan.address) != AddressProblem::kNone) {
        planned.problem = "Variable " + plan.item + ": address invalid, not read";
        return planned;
    }
    if (plan.size_letter == 'X') {
        plan.bit = item[item.find('.') + 1] - '0';
    }
    FormatResult described = variable_format(item, option_text);
    if (!described.format) {
        planned.problem = "Variable " + plan.item + ": " + described.error + ", not read";
        return planned;
    }
    plan.format = std::move(*described.format);
    planned.readable = true;
    return planned;
}

namespace {

// The texts of the channel that end at the selection's cut. The selection keeps 99 characters
// of a line after its "* ", so a selected variable of that length may have lost the rest. A
// line of exactly 101 characters gives the same without a cut; its end is taken as cut too,
// which can only drop a last byte that could begin a multi-byte character.
LineCut line_cut(const ReadPlan& plan, std::string_view message) {
    LineCut cut;
    if (plan.item.size() < kMaxText) {
        return cut;
    }
    cut.name = plan.item.find(';') == std::string::npos;
    cut.unit = plan.format.unit_at_end;
    const std::string quoted = "Variable " + plan.item;
    if (starts_with(message, quoted)) {
        cut.message = quoted.size();
    }
    return cut;
}

}  // namespace

Channel read_channel(const ReadPlan& plan, const uint8_t* bytes) {
    Channel channel;
    channel.name = channel_name(plan.item, plan.block);
    channel.value = value_text(plan.format, bytes, static_cast<std::size_t>(plan.size), plan.bit);
    channel.unit = plan.format.unit;
    channel.settings = plan.format.settings;
    channel.cut = line_cut(plan, {});
    return channel;
}

Channel unread_channel(const ReadPlan& plan, ReadState state, std::string message) {
    Channel channel;
    channel.name = channel_name(plan.item, plan.block);
    channel.unit = plan.format.unit;
    channel.settings = plan.format.settings;
    channel.state = state;
    channel.cut = line_cut(plan, message);
    channel.message = std::move(message);
    return channel;
}

}  // namespace pelorin
