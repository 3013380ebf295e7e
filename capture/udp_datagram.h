#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kt46va::capture {

// An IPv4 or IPv6 address with a UDP port.
struct Endpoint {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};  // an IPv4 address uses the first 4 bytes
    std::uint16_t port = 0;

    auto operator<=>(const Endpoint&) const = default;
};

// "192.0.2.1:5004" or "[2001:db8::1]:5004".
std::string EndpointText(const Endpoint& endpoint);

struct UdpDatagram {
    Endpoint source;
    Endpoint destination;
    std::span<const std::uint8_t> payload;
    // The capture kept less of the packet than was sent, so the payload is incomplete.
    bool cut = false;
};

// The link-layer framings a capture may use, by their libpcap link type.
bool IsSupportedLinkType(int linkType);

// The UDP datagram that a captured frame carries, found through its link layer (Ethernet with
// any number of VLAN tags, Linux cooked capture v1 or v2, BSD loopback, raw IP) and its IPv4 or
// IPv6 header. Nothing for any other packet, including IP fragments, whose UDP header or data
// would be incomplete.
std::optional<UdpDatagram> FindUdpDatagram(int linkType, std::span<const std::uint8_t> frame);

}  // namespace kt46va::capture
