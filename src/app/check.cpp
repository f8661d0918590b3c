// The profile check: a table of the variables, then each problem as PROFILE:LINE: text.
#include "app/check.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <optional>

#include "app/start.h"
#include "core/text.h"
#include "output/flavours.h"
#include "output/lines.h"
#include "values/address.h"
#include "values/naming.h"
#include "values/options.h"

namespace pelorin {

namespace {

struct Problem {
    std::size_t line;  // 0: the profile as a whole
    std::string text;
};

}  // namespace

namespace {

std::string size_name(char size_letter) {
    switch (size_letter) {
        case 'B':
            return "byte";
        case 'W':
            return "word";
        case 'D':
            return "dword";
        case 'X':
            return "bit";
        default:
            return "?";
    }
}

// Does the type keyword `word` count for this size, at the end of its field or before a blank?
bool keyword_counts(std::string_view word, char size_letter) {
    if (word == "Int" || word == "Bcd") {
        return size_letter != 'X';
    }
    if (word == "DInt" || word == "Dint") {
        return size_letter == 'W' || size_letter == 'D';
    }
    return word == "Real" && size_letter == 'D';
}

// Problems of the fields of one variable that a run passes over in silence.
void check_fields(const SelectedVariable& listed, bool type_given, std::vector<Problem>& problems) {
    const std::string_view whole = listed.fields.empty() ? fields_of(listed.item) : listed.fields;
    const LineFields all = split_fields(whole);
    for (const std::string& field : all.others) {
        const std::size_t equals = field.find('=');
        const std::string_view key = std::string_view(field).substr(0, equals);
        if (equals != std::string::npos && !key.empty() &&
            ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z')) &&
            key.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") ==
                std::string_view::npos) {
            problems.push_back({listed.line, "unknown option key " + std::string(key)});
        }
    }
    if (!listed.fields.empty() && !all.options.empty()) {
        problems.push_back({listed.line,
                            "line longer than 99 characters carries options: they count up to "
                            "character 1000, but the unit and the type keywords only up to 99"});
    }
    const std::vector<std::string> kept = split_fields(fields_of(listed.item)).others;
    const char size_letter = listed.item[1];
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::string& field = kept[k];
        const std::string word(before_first(field, ' '));
        const std::string name = upper_case(word);
        if (name != "INT" && name != "BCD" && name != "DINT" && name != "REAL") {
            continue;
        }
        const bool at_end = field != word || k + 1 == kept.size();
        if (type_given) {
            problems.push_back(
                {listed.line, "type keyword " + word + " does not count: Type= decides"});
        } else if (!keyword_counts(word, size_letter) || !at_end) {
            problems.push_back({listed.line, "type keyword " + word + " does not count for a " +
                                                 size_name(size_letter) +
                                                 (at_end ? std::string() : " followed by \";\"")});
        }
    }
}

// Whether a numeric character reference's digits name a character XML allows.
bool xml_character(std::string_view digits, int base) {
    unsigned long code = 0;
    for (const char digit : digits) {
        const unsigned long value = digit <= '9'
                                        ? static_cast<unsigned long>(digit - '0')
                                        : static_cast<unsigned long>((digit | 0x20) - 'a' + 10);
        code = code * static_cast<unsigned long>(base) + value;
        if (code > 0x10FFFF) {
            return false;
        }
    }
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
}

// Why `text`, written unescaped as element content, would leave the XML document not
// well-formed; empty when it would not. A reference counts when it is one of the five XML
// predefined entities or a numeric reference to a character XML allows, closed by its ";"; any
// other "&" is a bare one. A reference that runs to the end of the text lost its ";" to the
// profile's field separator: a cut entity.
std::string xml_fault(std::string_view text) {
    constexpr std::array<std::string_view, 5> kEntities = {"amp", "lt", "gt", "quot", "apos"};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            return "<";
        }
        if (text.compare(i, 3, "]]>") == 0) {
            return "]]>";
        }
        if (text[i] != '&') {
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        std::size_t length = 0;  // of the reference between "&" and ";"
        if (starts_with(rest, "#x")) {
            const std::size_t end =
                std::min(rest.find_first_not_of("0123456789abcdefABCDEF", 2), rest.size());
            length = end > 2 && xml_character(rest.substr(2, end - 2), 16) ? end : 0;
        } else if (starts_with(rest, "#")) {
            const std::size_t end = std::min(rest.find_first_not_of("0123456789", 1), rest.size());
            length = end > 1 && xml_character(rest.substr(1, end - 1), 10) ? end : 0;
        } else {
            for (const std::string_view entity : kEntities) {
                if (starts_with(rest, entity)) {
                    length = entity.size();
                }
            }
        }
        if (length != 0 && length < rest.size() && rest[length] == ';') {
            i += length + 1;
        } else if (length != 0 && length == rest.size()) {
            return "cut entity";
        } else {
            return "&";
        }
    }
    return {};
}

void check_xml_text(std::size_t line, std::string_view word, const std::string& text,
                    std::vector<Problem>& problems) {
    if (const std::string fault = xml_fault(text); !fault.empty()) {
        problems.push_back({line, std::string(word) + " \"" + text +
                                      "\" breaks the XML document (" + fault + ")"});
    }
}

// The texts of a variable that PRTG's document carries as they stand, in its order.
void check_xml_texts(const SelectedVariable& listed, const ChannelParts& parts,
                     const VariableFormat* format, std::vector<Problem>& problems) {
    // Blanks never break the document; the problem names the text behind them.
    const std::string_view label = parts.label;
    std::vector<std::pair<const char*, std::string>> texts = {
        {"name", std::string(label.substr(std::min(label.find_first_not_of(' '), label.size())))}};
    if (format != nullptr) {
        const ChannelSettings& settings = format->settings;
        // A PRTG unit other than Custom stands in the document in place of the unit text.
        if (settings.unit_kind.empty()) {
            texts.emplace_back("unit", format->unit);
        }
        const std::pair<const char*, const std::optional<Setting>*> settings_texts[] = {
            {"limit error message", &settings.limit_error_msg},
            {"limit warning message", &settings.limit_warning_msg},
            {"lookup", &settings.value_lookup}};
        for (const auto& [word, text] : settings_texts) {
            if (*text) {
                texts.emplace_back(word, (*text)->text);
            }
        }
    }
    for (const auto& [word, text] : texts) {
        check_xml_text(listed.line, word, text, problems);
    }
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text + " ";
}

std::string settings_text(const VariableFormat& format) {
    const ChannelSettings& s = format.settings;
    std::string text;
    auto add = [&text](const char* key, const std::string& value) {
        text += (text.empty() ? "" : " ") + std::string(key) + "=" + value;
    };
    if (!s.unit_kind.empty()) {
        add("Unit", s.unit_kind);
    }
    for (const auto& [key, value] : channel_setting_fields(s)) {
        if (*value) {
            add(key, (*value)->text);
        }
    }
    return text;
}

}  // namespace

std::string usage_text() {
    return std::string("Usage: pelorin PROFILE [REQUEST...]\r\n") +
           "         one scan: reads the requested variables and prints them for the monitor\r\n"
           "       pelorin --check PROFILE [REQUEST...]\r\n"
           "         lists the profile's variables, or those the request selects, and its\r\n"
           "         problems as PROFILE:LINE: text; exit code 1 when there is one\r\n"
           "       pelorin --probe PROFILE [REQUEST...]\r\n"
           "         connects to the controller and reads the variables, as --check lists\r\n"
           "         them, step by step: each failure with its cause and a hint; exit code\r\n"
           "         1 when a step failed, 2 when it could not start\r\n"
           "       pelorin --serve ADDRESS:PORT [--web-config FILE]\r\n"
           "         answers GET /scan?profile=PROFILE&request=REQUEST[&kind=KIND] with the\r\n"
           "         document a scan prints, and /metrics, until SIGTERM (Linux only); FILE,\r\n"
           "         the exporters' web configuration, adds TLS and logins, read again on\r\n"
           "         SIGHUP\r\n"
           "       pelorin --import SOURCE... [--address HOST --rack R --slot S]\r\n"
           "                [--db NAME=NUMBER...]\r\n"
           "       pelorin --import --logo 0BA7|0BA8 [--address HOST]\r\n"
           "         writes a profile from STEP 7 symbol tables (.SDF, .SEQ, .ASC), TIA Portal\r\n"
           "         tag tables (.xlsx, .csv) and data block sources, or a LOGO!'s preset;\r\n"
           "         exit code 1 when symbols were left out, 2 when nothing could be read\r\n"
           "         (Linux only)\r\n"
           "       pelorin --help\r\n"
           "         prints this text\r\n"
           "Leading options, before any of these: --kind KIND writes in KIND's flavour\r\n"
           "(" +
           kind_words() + "); --dir DIR starts in DIR, not here.\r\n";
}

int check_profile(Environment& env, const Invocation& invocation) {
    // Profile texts may hold control characters: written as blanks, as in every output.
    auto print = [&env](const std::string& text) { write_line(env, text); };
    Setup setup;
    StartError err;
    if (!start(env, invocation, Command::kCheck, &setup, &err)) {
        print(err.message);
        return 1;
    }
    const std::string& profile_name = setup.profile_name;
    const bool with_request = setup.with_request;
    const ProfileHeader& headers = setup.header;
    // The table lists the variables in the order of the file, as the start left them.
    const std::vector<SelectedVariable>& listed = setup.selection.variables;

    const Flavour& flavour = flavour_of(setup.installation.install_kind);
    // Texts reach PRTG's document unescaped, so the profile must not break it.
    const bool xml = flavour.make_writer == make_xml_writer;
    std::vector<Problem> problems;
    print(padded("Line", 5) + padded("Address", 14) + padded("Size", 5) + padded("Type", 7) +
          padded("Unit", 10) + padded("Scale", 8) + padded("Offset", 8) + "Options");
    std::map<std::string, std::size_t> names;
    for (const SelectedVariable& variable : listed) {
        const std::string name = channel_name(variable.item, variable.block);
        const ChannelParts parts = channel_parts(name);
        const std::string& address = parts.address;
        int32_t byte_address = 0;
        if (std::string why; !parse_address(variable.item, address, &byte_address, &why)) {
            problems.push_back({variable.line, why});
        }
        VariableFormat format;
        std::string format_error;
        const bool described =
            variable_format(variable.item, variable.fields, &format, &format_error);
        std::string row = padded(std::to_string(variable.line), 5) + padded(address, 14) +
                          padded(size_name(variable.item[1]), 5);
        const std::string_view whole =
            variable.fields.empty() ? fields_of(variable.item) : std::string_view(variable.fields);
        bool type_given = false;
        for (const OptionField& field : split_fields(whole).options) {
            type_given = type_given || field.key == "Type";
        }
        if (described) {
            row += padded(format.type_name, 7) +
                   padded(format.unit.empty() ? "-" : format.unit, 10) +
                   padded(format.scale ? decimal_text(*format.scale) : "-", 8) +
                   padded(format.offset ? decimal_text(*format.offset) : "-", 8) +
                   settings_text(format);
        } else {
            row += "not read: " + format_error;
            problems.push_back({variable.line, format_error});
        }
        print(trim(row));
        check_fields(variable, type_given, problems);
        if (xml) {
            check_xml_texts(variable, parts, described ? &format : nullptr, problems);
        }
        const auto [first, added] = names.emplace(name, variable.line);
        if (!added) {
            problems.push_back({variable.line, "channel name \"" + name + "\" used twice (line " +
                                                   std::to_string(first->second) + ")"});
        }
    }
    // The state channel stands before the variables and counts like one.
    const std::size_t first = headers.state_text == "yes" ? 1 : 0;
    const std::size_t channels = first + listed.size();
    auto beyond = [&](std::size_t limit) { return listed[limit - first].line; };
    if (with_request && flavour.prtg_channels != 0 && channels > flavour.prtg_channels) {
        problems.push_back({beyond(flavour.prtg_channels),
                            std::to_string(channels) +
                                " channels in one request: PRTG supports at most " +
                                std::to_string(flavour.prtg_channels) + " per sensor"});
    }
    if (with_request && flavour.shown_channels != 0 && channels > flavour.shown_channels) {
        problems.push_back({beyond(flavour.shown_channels),
                            std::to_string(channels) + " channels in one request: the " +
                                std::string(flavour.word) + " flavour shows " +
                                std::to_string(flavour.shown_channels)});
    }

    if (xml) {
        if (const auto at = headers.key_lines.find("Description: ");
            at != headers.key_lines.end()) {
            check_xml_text(at->second, "description", headers.description, problems);
        }
    }

    // The header values a run needs, each named at its last line.
    bool run_would_end = with_request && setup.request.area_code.empty();
    for (const HeaderProblem& problem : setup.header_problems) {
        run_would_end = true;
        const auto at = headers.key_lines.find(problem.key);
        const std::string key(problem.key);
        problems.push_back({at == headers.key_lines.end() ? 0 : at->second,
                            problem.given
                                ? "\"" + key + "\" value \"" + problem.value + "\" invalid"
                                : "\"" + key + "\" missing"});
    }

    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    for (const Problem& problem : problems) {
        print(profile_name + ":" + std::to_string(problem.line) + ": " + problem.text);
    }
    if (run_would_end) {
        print(start_error(StartProblem::kProfileInvalid).message);
    }
    return problems.empty() && !run_would_end ? 0 : 1;
}

}  // namespace pelorin
