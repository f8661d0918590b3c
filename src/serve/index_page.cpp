// The index page, written from the installation as it stands.
#include "serve/index_page.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/start.h"
#include "core/text.h"
#include "output/flavours.h"
#include "serve/entries.h"
#include "serve/quoting.h"

namespace pelorin {

namespace {

std::string html_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string query_escaped(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z') || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4U];
            escaped += kHex[byte & 15U];
        }
    }
    return escaped;
}

// A request for each area of the profile's variables, from its lowest address to its
// highest: "Merkers,Strt=10,To=25".
std::vector<std::string> requests_of(Environment& env, const std::optional<std::string>& dir,
                                     const std::string& name, std::string* problem) {
    Invocation invocation;
    invocation.dir = dir;
    invocation.rest = {name};
    Setup setup;
    StartError err;
    if (!start(env, invocation, Command::kCheck, &setup, &err)) {
        *problem = err.message;
        return {};
    }
    std::map<std::pair<std::string, int32_t>, std::pair<int32_t, int32_t>> ranges;
    for (const SelectedVariable& v : setup.selection.variables) {
        const std::string& item = v.item;
        const char area = item.empty() ? ' ' : item[0];
        const std::string word = area == 'E'   ? "Input"
                                 : area == 'A' ? "Output"
                                 : area == 'M' ? "Merkers"
                                 : area == 'D' ? "DBase=" + std::to_string(v.block)
                                               : "";
        std::size_t at = 1;
        if (at < item.size() && std::string_view("BWDX").find(item[at]) != std::string::npos) {
            ++at;
        }
        std::size_t end = at;
        while (end < item.size() && end - at < 6 && is_digit(item[end])) {
            ++end;
        }
        const auto address = parse_int32(std::string_view(item).substr(at, end - at));
        if (word.empty() || !address || (area == 'D' && v.block < 0)) {
            continue;
        }
        const auto key = std::make_pair(word, area == 'D' ? v.block : -1);
        const auto found = ranges.find(key);
        if (found == ranges.end()) {
            ranges[key] = {*address, *address};
        } else {
            found->second.first = std::min(found->second.first, *address);
            found->second.second = std::max(found->second.second, *address);
        }
    }
    std::vector<std::string> requests;
    requests.reserve(ranges.size());
    for (const auto& range : ranges) {
        requests.push_back(range.first.first + ",Strt=" + std::to_string(range.second.first) +
                           ",To=" + std::to_string(range.second.second));
    }
    return requests;
}

}  // namespace

std::string IndexPage::text(Environment& env) const {
    Installation installation;
    installation.start_dir = invocation_.dir ? *invocation_.dir : env.current_directory();
    StartError err;
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Pelorin</title></head>"
        "<body>\n<h1>Pelorin</h1>\n";
    if (!locate_installation(env, &installation, &err)) {
        return page + "<p>" + html_escaped(err.message) + "</p>\n</body></html>\n";
    }
    page += "<p>Installation " + html_escaped(installation.install_dir) + ", kind " +
            std::string(flavour_of(installation.install_kind).word) +
            ". <a href=\"/metrics\">Metrics</a></p>\n";
    const std::string target = address_.host.find(':') != std::string::npos
                                   ? "[" + address_.host + "]:" + std::to_string(address_.port)
                                   : address_.host + ":" + std::to_string(address_.port);
    for (const std::string& name : profile_names(installation.install_dir)) {
        page += "<h2>" + html_escaped(name) + "</h2>\n";
        std::string problem;
        const std::vector<std::string> requests = requests_of(env, invocation_.dir, name, &problem);
        if (!problem.empty()) {
            page += "<p>" + html_escaped(problem) + "</p>\n";
            continue;
        }
        page += "<ul>\n";
        for (const std::string& request : requests) {
            page += "<li>" + html_escaped(request) + ":";
            for (const InstallKind kind :
                 {InstallKind::kPrtg, InstallKind::kClient, InstallKind::kStatistic,
                  InstallKind::kContext, InstallKind::kNagios, InstallKind::kPrometheus,
                  InstallKind::kInflux}) {
                const std::string word(flavour_of(kind).word);
                const std::string href = "/scan?profile=" + query_escaped(name) +
                                         "&request=" + query_escaped(request) + "&kind=" + word;
                page += " <a href=\"" + html_escaped(href) + "\">" + word + "</a>";
            }
            page += "</li>\n";
        }
        page += "</ul>\n";
        const std::string request = requests.empty() ? "REQUEST" : requests.front();
        page += "<pre>scrape_configs:\n  - job_name: " + html_escaped(quoted(name)) +
                "\n    metrics_path: /scan\n" + (tls_ ? "    scheme: https\n" : "") +
                "    params:\n      profile: [" + html_escaped(quoted(name)) +
                "]\n      request: [" + html_escaped(quoted(request)) +
                "]\n      kind: [prometheus]\n    static_configs:\n      - targets: [\"" +
                html_escaped(target) + "\"]\n</pre>\n";
    }
    return page + "</body></html>\n";
}

}  // namespace pelorin
