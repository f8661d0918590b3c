// Parses a controller address: IPv4, host name, bracketed IPv6, optional port.
#include "address.hpp"

#include <cstring>

namespace quabrel {
namespace {

// Longest DNS name; anything longer is a mistake, not a host.
constexpr std::size_t kMaxAddressLength = 255 + 8;

bool parse_port(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(ch - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool plain_host(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 0x7F || ch == '[' || ch == ']' || ch == '/') {
            return false;
        }
    }
    return true;
}

}  // namespace

Code parse_address(const char* text, Endpoint& out) {
    if (text == nullptr) {
        return Code::kTcpInvalidAddress;
    }
    const std::size_t length = strnlen(text, kMaxAddressLength + 1);
    if (length == 0 || length > kMaxAddressLength) {
        return Code::kTcpInvalidAddress;
    }
    const std::string s(text, length);
    Endpoint e;
    if (s[0] == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string::npos) {
            return Code::kTcpInvalidAddress;
        }
        e.host = s.substr(1, close - 1);
        const std::string rest = s.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !parse_port(rest.substr(1), e.port))) {
            return Code::kTcpInvalidAddress;
        }
        if (e.host.find(':') == std::string::npos) {
            return Code::kTcpInvalidAddress;  // brackets are for IPv6 literals only
        }
    } else {
        const std::size_t first = s.find(':');
        if (first != std::string::npos && first == s.rfind(':')) {
            e.host = s.substr(0, first);
            if (!parse_port(s.substr(first + 1), e.port)) {
                return Code::kTcpInvalidAddress;
            }
        } else {
            e.host = s;
        }
    }
    if (!plain_host(e.host)) {
        return Code::kTcpInvalidAddress;
    }
    out = e;
    return Code::kOk;
}

}  // namespace quabrel
