#include "capture/udp_datagram.h"

#include <arpa/inet.h>
#include <pcap/dlt.h>

#include <algorithm>

#include "formats/byte_order.h"

namespace kt46va::capture {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint16_t kEtherTypeServiceVlan = 0x88A8;
constexpr std::uint16_t kEtherTypeOldServiceVlan = 0x9100;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::size_t kEthernetHeaderBytes = 14;
constexpr std::size_t kVlanTagBytes = 4;
constexpr std::size_t kCookedV1HeaderBytes = 16;
constexpr std::size_t kCookedV2HeaderBytes = 20;
constexpr std::size_t kLoopbackHeaderBytes = 4;
constexpr std::size_t kIpv6HeaderBytes = 40;
constexpr std::size_t kUdpHeaderBytes = 8;

// An IP packet's protocol, addresses and the bytes after its header, limited to the length the
// header gives (Ethernet pads short frames).
struct IpPacket {
    std::uint8_t protocol = 0;
    Endpoint source;
    Endpoint destination;
    Bytes data;
    bool cut = false;
};

std::optional<IpPacket> ParseIpv4(Bytes packet) {
    if (packet.size() < 20 || packet[0] >> 4 != 4) {
        return std::nullopt;
    }
    std::size_t headerBytes = (packet[0] & 0x0F) * 4u;
    std::size_t totalBytes = formats::LoadBigEndian16(packet.data() + 2);
    bool moreFragments = (packet[6] & 0x20) != 0;
    std::uint16_t fragmentOffset = formats::LoadBigEndian16(packet.data() + 6) & 0x1FFF;
    if (headerBytes < 20 || totalBytes < headerBytes || packet.size() < headerBytes ||
        moreFragments || fragmentOffset != 0) {
        return std::nullopt;
    }
    IpPacket ip;
    ip.protocol = packet[9];
    std::copy_n(&packet[12], 4, ip.source.address.begin());
    std::copy_n(&packet[16], 4, ip.destination.address.begin());
    ip.cut = totalBytes > packet.size();
    ip.data = packet.subspan(headerBytes, std::min(totalBytes, packet.size()) - headerBytes);
    return ip;
}

// Steps over the extension headers that may come before UDP: hop-by-hop, routing and
// destination options. A fragment header means the datagram is not whole here.
std::optional<IpPacket> ParseIpv6(Bytes packet) {
    if (packet.size() < kIpv6HeaderBytes || packet[0] >> 4 != 6) {
        return std::nullopt;
    }
    IpPacket ip;
    ip.source.ipv6 = true;
    ip.destination.ipv6 = true;
    std::copy_n(&packet[8], 16, ip.source.address.begin());
    std::copy_n(&packet[24], 16, ip.destination.address.begin());
    std::size_t payloadBytes = formats::LoadBigEndian16(packet.data() + 4);
    ip.cut = kIpv6HeaderBytes + payloadBytes > packet.size();
    Bytes data =
        packet.subspan(kIpv6HeaderBytes, std::min(payloadBytes, packet.size() - kIpv6HeaderBytes));
    std::uint8_t next = packet[6];
    while (next == 0 || next == 43 || next == 60) {
        if (data.size() < 8 || data.size() < 8u * (data[1] + 1u)) {
            return std::nullopt;
        }
        std::size_t extensionBytes = 8u * (data[1] + 1u);
        next = data[0];
        data = data.subspan(extensionBytes);
    }
    ip.protocol = next;
    ip.data = data;
    return ip;
}

std::optional<IpPacket> ParseIp(Bytes packet) {
    if (packet.empty()) {
        return std::nullopt;
    }
    return packet[0] >> 4 == 4 ? ParseIpv4(packet) : ParseIpv6(packet);
}

std::optional<IpPacket> ParseByEtherType(std::uint16_t etherType, Bytes packet) {
    if (etherType == kEtherTypeIpv4) {
        return ParseIpv4(packet);
    }
    if (etherType == kEtherTypeIpv6) {
        return ParseIpv6(packet);
    }
    return std::nullopt;
}

std::optional<IpPacket> ParseEthernet(Bytes frame) {
    if (frame.size() < kEthernetHeaderBytes) {
        return std::nullopt;
    }
    std::size_t at = 12;
    std::uint16_t etherType = formats::LoadBigEndian16(frame.data() + at);
    while (etherType == kEtherTypeVlan || etherType == kEtherTypeServiceVlan ||
           etherType == kEtherTypeOldServiceVlan) {
        at += kVlanTagBytes;
        if (frame.size() < at + 2) {
            return std::nullopt;
        }
        etherType = formats::LoadBigEndian16(frame.data() + at);
    }
    return ParseByEtherType(etherType, frame.subspan(at + 2));
}

std::optional<IpPacket> ParseLinkLayer(int linkType, Bytes frame) {
    switch (linkType) {
        case DLT_EN10MB:
            return ParseEthernet(frame);
        case DLT_LINUX_SLL:
            if (frame.size() < kCookedV1HeaderBytes) return std::nullopt;
            return ParseByEtherType(formats::LoadBigEndian16(frame.data() + 14),
                                    frame.subspan(kCookedV1HeaderBytes));
        case DLT_LINUX_SLL2:
            if (frame.size() < kCookedV2HeaderBytes) return std::nullopt;
            return ParseByEtherType(formats::LoadBigEndian16(frame.data()),
                                    frame.subspan(kCookedV2HeaderBytes));
        // The address family is in the byte order of the capturing host and its value for
        // IPv6 differs between systems, so the IP header's version tells instead.
        case DLT_NULL:
        case DLT_LOOP:
            if (frame.size() < kLoopbackHeaderBytes) return std::nullopt;
            return ParseIp(frame.subspan(kLoopbackHeaderBytes));
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6:
            return ParseIp(frame);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string EndpointText(const Endpoint& endpoint) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(endpoint.ipv6 ? AF_INET6 : AF_INET, endpoint.address.data(), text, sizeof text);
    std::string result;
    if (endpoint.ipv6) {
        result.append("[").append(text).append("]");
    } else {
        result.append(text);
    }
    return result.append(":").append(std::to_string(endpoint.port));
}

bool IsSupportedLinkType(int linkType) {
    switch (linkType) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_NULL:
        case DLT_LOOP:
        case DLT_RAW:
        case DLT_IPV4:
        case DLT_IPV6:
            return true;
        default:
            return false;
    }
}

std::optional<UdpDatagram> FindUdpDatagram(int linkType, std::span<const std::uint8_t> frame) {
    std::optional<IpPacket> ip = ParseLinkLayer(linkType, frame);
    if (!ip || ip->protocol != kProtocolUdp || ip->data.size() < kUdpHeaderBytes) {
        return std::nullopt;
    }
    std::size_t udpBytes = formats::LoadBigEndian16(ip->data.data() + 4);
    if (udpBytes < kUdpHeaderBytes) {
        return std::nullopt;
    }
    UdpDatagram datagram;
    datagram.source = ip->source;
    datagram.source.port = formats::LoadBigEndian16(ip->data.data());
    datagram.destination = ip->destination;
    datagram.destination.port = formats::LoadBigEndian16(ip->data.data() + 2);
    datagram.cut = ip->cut || udpBytes > ip->data.size();
    datagram.payload =
        ip->data.subspan(kUdpHeaderBytes, std::min(udpBytes, ip->data.size()) - kUdpHeaderBytes);
    return datagram;
}

}  // namespace kt46va::capture
