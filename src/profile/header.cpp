// The header values a run needs, checked once for the run and the profile check alike.
#include "profile/header.h"

#include <array>

#include "core/text.h"

namespace pelorin {

namespace {

struct HeaderField {
    std::string_view key;
    void (*take)(ProfileHeader& header, std::string_view value);
};

// The letter's place in "POS" is the connection type: P = PG 1, O = OP 2, S = S7 Basic 3.
uint16_t connection_type(std::string_view value) {
    constexpr std::string_view kLetters = "POS";
    const std::size_t at = value.empty() ? std::string_view::npos : kLetters.find(value[0]);
    return at == std::string_view::npos ? 0 : static_cast<uint16_t>(at + 1);
}

const std::array<HeaderField, 15> kHeaderFields = {{
    {"IP-Addr....: ", [](ProfileHeader& c, std::string_view v) { c.plc_address = std::string(v); }},
    {"SPS-Rack...: ", [](ProfileHeader& c, std::string_view v) { c.rack_text = std::string(v); }},
    {"SPS-Slot...: ", [](ProfileHeader& c, std::string_view v) { c.slot_text = std::string(v); }},
    {"SPS-Type...: ", [](ProfileHeader& c, std::string_view v) { c.plc_type = std::string(v); }},
    {"SPS-Local..: ", [](ProfileHeader& c, std::string_view v) { c.local_tsap = std::string(v); }},
    {"SPS-Remote.: ", [](ProfileHeader& c, std::string_view v) { c.remote_tsap = std::string(v); }},
    {"SPS-ConTyp.: ",
     [](ProfileHeader& c, std::string_view v) { c.connection_type = connection_type(v); }},
    {"SPS-Profile: ", [](ProfileHeader& c, std::string_view v) { c.sps_profile = std::string(v); }},
    {"Description: ", [](ProfileHeader& c, std::string_view v) { c.description = std::string(v); }},
    {"SPS-Timeout: ",
     [](ProfileHeader& c, std::string_view v) { c.timeout_text = std::string(v); }},
    {"SPS-Reads..: ", [](ProfileHeader& c, std::string_view v) { c.reads_text = std::string(v); }},
    {"SPS-State..: ", [](ProfileHeader& c, std::string_view v) { c.state_text = std::string(v); }},
    {"SPS-Jobs...: ", [](ProfileHeader& c, std::string_view v) { c.jobs_text = std::string(v); }},
    {"SPS-Idle...: ", [](ProfileHeader& c, std::string_view v) { c.idle_text = std::string(v); }},
    {"SPS-Spacing: ",
     [](ProfileHeader& c, std::string_view v) { c.spacing_text = std::string(v); }},
}};

const HeaderField* field_of(std::string_view line) {
    if (line.size() < kHeaderKeyLength) {
        return nullptr;
    }
    const std::string_view start = line.substr(0, kHeaderKeyLength);
    for (const HeaderField& field : kHeaderFields) {
        if (start == field.key) {
            return &field;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> header_key(std::string_view line) {
    const HeaderField* field = field_of(line);
    return field == nullptr ? std::nullopt : std::optional<std::string_view>(field->key);
}

void take_header(ProfileHeader& header, std::string_view line, std::size_t line_number) {
    if (const HeaderField* field = field_of(line)) {
        field->take(header, cut(line, kHeaderKeyLength));
        header.key_lines[field->key] = line_number;
    }
}

bool bounded_number(const std::optional<std::string>& text, int32_t low, int32_t high,
                    int32_t absent, int32_t* number) {
    if (!text) {
        *number = absent;
        return true;
    }
    if (text->empty() || text->find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const auto value = parse_int32(*text);
    if (!value || *value < low || *value > high) {
        return false;
    }
    *number = *value;
    return true;
}

bool run_budget(const std::optional<std::string>& text, int32_t* seconds) {
    return bounded_number(text, 1, kMaxRunBudget, kDefaultRunBudget, seconds);
}

bool idle_seconds(const std::optional<std::string>& text, int32_t* seconds) {
    return bounded_number(text, 1, kMaxIdleSeconds, kDefaultIdleSeconds, seconds);
}

bool spacing_seconds(const std::optional<std::string>& text, int32_t* seconds) {
    return bounded_number(text, 0, kMaxSpacingSeconds, kDefaultSpacingSeconds, seconds);
}

bool batch_reads(const std::optional<std::string>& text, bool* batch) {
    if (!text || *text == "single" || *text == "batch") {
        *batch = text && *text == "batch";
        return true;
    }
    return false;
}

bool apply_header(const ProfileHeader& header, Controller* controller, ScanSettings* settings,
                  std::vector<HeaderProblem>* problems) {
    problems->clear();
    auto need = [problems](std::string_view key, bool valid, const std::string& value, bool given) {
        if (!valid) {
            problems->push_back({key, value, given});
        }
    };
    const auto rack = parse_int32(header.rack_text);
    const auto slot = parse_int32(header.slot_text);
    need("IP-Addr....: ", !header.plc_address.empty(), header.plc_address,
         !header.plc_address.empty());
    need("SPS-Rack...: ", rack.has_value(), header.rack_text, !header.rack_text.empty());
    need("SPS-Slot...: ", slot.has_value(), header.slot_text, !header.slot_text.empty());
    need("SPS-Timeout: ", run_budget(header.timeout_text, &settings->run_budget_s),
         header.timeout_text.value_or(""), true);
    need("SPS-Reads..: ", batch_reads(header.reads_text, &settings->batch_reads),
         header.reads_text.value_or(""), true);
    need("SPS-State..: ", !header.state_text || *header.state_text == "yes",
         header.state_text.value_or(""), true);
    int32_t jobs = kMaxJobs;
    need("SPS-Jobs...: ", bounded_number(header.jobs_text, 1, kMaxJobs, kMaxJobs, &jobs),
         header.jobs_text.value_or(""), true);
    need("SPS-Idle...: ", idle_seconds(header.idle_text, &settings->idle_s),
         header.idle_text.value_or(""), true);
    need("SPS-Spacing: ", spacing_seconds(header.spacing_text, &settings->spacing_s),
         header.spacing_text.value_or(""), true);
    if (!problems->empty()) {
        return false;
    }
    controller->plc_address = header.plc_address;
    controller->plc_type = header.plc_type;
    if (starts_with(controller->plc_type, "S7 - ")) {
        controller->plc_type = "S7-" + std::string(cut(controller->plc_type, 5));
    }
    controller->rack = *rack;
    controller->slot = *slot;
    controller->local_tsap = header.local_tsap;
    controller->remote_tsap = header.remote_tsap;
    controller->connection_type = header.connection_type;
    controller->jobs = jobs;
    settings->description = header.description;
    settings->sps_profile = header.sps_profile;
    settings->read_state = header.state_text.has_value();
    return true;
}

}  // namespace pelorin
