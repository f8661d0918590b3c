// The controller address as the caller writes it: host name, IPv4, IPv6, optional port.
#ifndef QUABREL_ADDRESS_HPP
#define QUABREL_ADDRESS_HPP

#include <cstdint>
#include <string>

#include "errors.hpp"

namespace quabrel {

constexpr std::uint16_t kIsoTcpPort = 102;  // RFC 1006: ISO transport service on TCP

struct Endpoint {
    std::string host;
    std::uint16_t port = kIsoTcpPort;
};

// Accepts "host", "host:port", "[v6]", "[v6]:port" and a bare IPv6 literal (more than one
// colon, so no port can follow it). Ports are decimal, 1 to 65535.
Code parse_address(const char* text, Endpoint& out);

}  // namespace quabrel

#endif
