#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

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
    // The UDP header gives a length beyond the IP packet that carries it: the payload is what
    // the packet holds, and is damaged.
    bool lengthBeyondPacket = false;
};

// Where an IP fragment belongs: the datagram it is part of and its place in it.
struct IpFragment {
    std::uint32_t identification = 0;
    std::size_t offset = 0;  // in bytes from the start of the datagram's data
    std::size_t bytes = 0;   // of the datagram's data, as its header gives them
    bool moreFragments = false;
};

// An IP packet's protocol, addresses and the bytes after its header (for IPv6, after the
// extension headers before the upper layer), limited to the length the header gives (Ethernet
// pads short frames). A fragment's data is its share of the datagram's.
struct IpPacket {
    std::uint8_t protocol = 0;
    Endpoint source;
    Endpoint destination;
    std::span<const std::uint8_t> data;
    bool cut = false;
    std::optional<IpFragment> fragment;  // for a fragment of a datagram sent in several
};

// The link-layer framings a capture may use, by their libpcap link type.
bool IsSupportedLinkType(int linkType);

// The IP packet that a captured frame carries, found through its link layer (Ethernet or Linux
// cooked capture v1 or v2, each with any number of VLAN tags; BSD loopback; raw IP). An IPv6
// atomic fragment (offset 0 and no more fragments) is a whole packet. Nothing for a frame
// without IPv4 or IPv6.
std::optional<IpPacket> FindIpPacket(int linkType, std::span<const std::uint8_t> frame);

// For IPv6 data whose first header is of type next: steps over the extension headers that may
// come before UDP (hop-by-hop, routing and destination options) and gives the upper layer's
// protocol and bytes. Nothing when one of them does not fit.
std::optional<std::pair<std::uint8_t, std::span<const std::uint8_t>>> SkipIpv6Extensions(
    std::uint8_t next, std::span<const std::uint8_t> data);

// The UDP datagram in a whole (not fragmented) IP packet; nothing for another protocol.
std::optional<UdpDatagram> UdpInPacket(const IpPacket& packet);

// The UDP datagram that a captured frame carries (FindIpPacket, then UdpInPacket). Nothing
// for any other packet, including IP fragments, whose UDP header or data is incomplete here.
std::optional<UdpDatagram> FindUdpDatagram(int linkType, std::span<const std::uint8_t> frame);

}  // namespace kt46va::capture
