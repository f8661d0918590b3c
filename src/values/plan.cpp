// Read plans: a selected variable's address, size and format, worked out once, before any read.
#include "values/plan.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "values/address.h"
#include "values/decode.h"
#include "values/naming.h"

namespace pelorin {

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

namespace {

// A plain decimal number as monitors read one: sign, digits, an optional fraction, no exponent.
// "INF", "NAN" and the like are values a channel shows but no number a monitor can graph.
bool is_number(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        return i > from;
    };
    if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    return i == text.size();
}

std::optional<double> number_of(std::string_view text) {
    double number = 0;
    if (!is_number(text) ||
        std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) {
        return std::nullopt;
    }
    return number;
}

// The channel's name, and its address and label apart, so no writer splits the name again.
void name_of(const ReadPlan& plan, Channel* channel) {
    channel->name = channel_name(plan.item, plan.block);
    ChannelParts parts = channel_parts(channel->name);
    channel->address = std::move(parts.address);
    channel->label = std::move(parts.label);
}

// The plan without its channel.
bool plan_read(std::string_view item, std::string_view option_text, int32_t block, ReadPlan* plan,
               std::string* err) {
    *plan = ReadPlan{};
    plan->item = std::string(item);
    plan->block = block;
    if (item.size() < 2 || !is_area_letter(item[0]) || read_size(item[1]) == 0) {
        return false;  // no read code of ours
    }
    plan->area = item[0];
    plan->size_letter = item[1];
    plan->size = read_size(item[1]);
    std::string why;
    if (!parse_address(item, item, &plan->address, &why)) {
        *err = "Variable " + plan->item + ": address invalid, not read";
        return false;
    }
    if (plan->size_letter == 'X') {
        plan->bit = item[item.find('.') + 1] - '0';
    }
    if (!variable_format(item, option_text, &plan->format, &why)) {
        *err = "Variable " + plan->item + ": " + why + ", not read";
        return false;
    }
    return true;
}

}  // namespace

bool plan_variable(std::string_view item, std::string_view option_text, int32_t block,
                   ReadPlan* plan, std::string* err) {
    const bool readable = plan_read(item, option_text, block, plan, err);
    Channel& channel = plan->channel;
    name_of(*plan, &channel);
    channel.cut = line_cut(*plan, {});
    channel.unit = std::move(plan->format.unit);
    channel.settings = std::move(plan->format.settings);
    return readable;
}

Channel read_channel(const ReadPlan& plan, const uint8_t* bytes) {
    Channel channel;
    read_channel_into(plan, bytes, &channel);
    return channel;
}

void read_channel_into(const ReadPlan& plan, const uint8_t* bytes, Channel* channel) {
    *channel = plan.channel;
    const auto size = static_cast<std::size_t>(plan.size);
    // A whole number goes straight into the channel's number, and its text is its digits.
    if (const std::optional<int64_t> whole = whole_value(plan.format, bytes, size, plan.bit)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *whole).ptr;
        channel->value.assign(digits, static_cast<std::size_t>(end - digits));
        channel->number = static_cast<double>(*whole);
        return;
    }
    channel->value = value_text(plan.format, bytes, size, plan.bit);
    channel->number = number_of(channel->value);
}

Channel unread_channel(const ReadPlan& plan, ReadState state, std::string message) {
    Channel channel = plan.channel;
    channel.state = state;
    channel.cut = line_cut(plan, message);
    channel.message = std::move(message);
    return channel;
}

}  // namespace pelorin
