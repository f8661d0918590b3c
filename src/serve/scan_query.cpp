// The server's scan query.
#include "serve/scan_query.h"

#include "output/flavours.h"
#include "serve/entries.h"

namespace pelorin {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::string> decode_query_part(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c != '%') {
            decoded += c;
        } else {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return decoded;
}

ScanQuery parse_scan_query(std::string_view query) {
    ScanQuery scan;
    std::optional<std::string> profile;
    std::optional<std::string> request;
    std::optional<std::string> kind;
    bool invalid = false;
    std::size_t begin = 0;
    while (begin <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', begin);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view pair = query.substr(begin, end - begin);
        begin = end + 1;
        if (pair.empty()) {
            continue;  // "a=1&&b=2", or a trailing "&"
        }
        const std::size_t equals = pair.find('=');
        const auto key = decode_query_part(pair.substr(0, equals));
        const auto value = decode_query_part(
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        std::optional<std::string>* slot = nullptr;
        if (key && *key == "profile") {
            slot = &profile;
        } else if (key && *key == "request") {
            slot = &request;
        } else if (key && *key == "kind") {
            slot = &kind;
        }
        if (slot == nullptr || slot->has_value() || !value) {
            invalid = true;
            continue;
        }
        *slot = *value;
    }
    scan.profile = profile.value_or("");
    scan.request = request.value_or("");
    if (kind) {
        scan.kind = kind_named(*kind);
    }
    // The name comes first: a hostile one is refused as such whatever else the query holds.
    if (!entry_stays_inside(scan.profile)) {
        scan.problem = QueryProblem::kProfileNotPlain;
    } else if (invalid || scan.request.empty() || scan.request.find('\0') != std::string::npos ||
               (kind && !scan.kind)) {
        scan.problem = QueryProblem::kRequestInvalid;
    }
    return scan;
}

}  // namespace pelorin
