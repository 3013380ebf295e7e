#include "capture/udp_datagram.h"

#include <arpa/inet.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <tuple>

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

constexpr std::uint8_t kIpv6HopByHop = 0;
constexpr std::uint8_t kIpv6Routing = 43;
constexpr std::uint8_t kIpv6Fragment = 44;
constexpr std::uint8_t kIpv6DestinationOptions = 60;
constexpr std::size_t kIpv6FragmentHeaderBytes = 8;
constexpr std::size_t kFragmentUnit = 8;

std::optional<IpPacket> ParseIpv4(Bytes packet) {
    if (packet.size() < 20 || packet[0] >> 4 != 4) {
        return std::nullopt;
    }
    std::size_t headerBytes = (packet[0] & 0x0F) * 4u;
    std::size_t totalBytes = formats::LoadBigEndian16(packet.data() + 2);
    if (headerBytes < 20 || totalBytes < headerBytes || packet.size() < headerBytes) {
        return std::nullopt;
    }
    IpPacket ip;
    ip.protocol = packet[9];
    std::copy_n(&packet[12], 4, ip.source.address.begin());
    std::copy_n(&packet[16], 4, ip.destination.address.begin());
    ip.cut = totalBytes > packet.size();
    ip.data = packet.subspan(headerBytes, std::min(totalBytes, packet.size()) - headerBytes);
    bool moreFragments = (packet[6] & 0x20) != 0;
    std::size_t offset = (formats::LoadBigEndian16(packet.data() + 6) & 0x1FFF) * kFragmentUnit;
    if (moreFragments || offset != 0) {
        ip.fragment = IpFragment{formats::LoadBigEndian16(packet.data() + 4), offset,
                                 totalBytes - headerBytes, moreFragments};
    }
    return ip;
}

// The fragment header holds the type of the header after it, the offset in units of 8 bytes
// with the more-fragments flag in its lowest bit, and the datagram's identification.
// missing: the bytes of the packet that the capture did not keep.
std::optional<IpPacket> ParseIpv6Fragment(IpPacket ip, Bytes data, std::size_t missing) {
    if (data.size() < kIpv6FragmentHeaderBytes) {
        return std::nullopt;
    }
    std::uint16_t offsetAndFlag = formats::LoadBigEndian16(data.data() + 2);
    IpFragment fragment{formats::LoadBigEndian32(data.data() + 4),
                        static_cast<std::size_t>(offsetAndFlag >> 3) * kFragmentUnit,
                        data.size() - kIpv6FragmentHeaderBytes + missing, (offsetAndFlag & 1) != 0};
    std::uint8_t next = data[0];
    data = data.subspan(kIpv6FragmentHeaderBytes);
    if (fragment.offset == 0 && !fragment.moreFragments) {
        // An atomic fragment: the whole datagram, read as if it had no fragment header.
        std::optional<std::pair<std::uint8_t, Bytes>> upper = SkipIpv6Extensions(next, data);
        if (!upper) {
            return std::nullopt;
        }
        std::tie(ip.protocol, ip.data) = *upper;
        return ip;
    }
    ip.protocol = next;
    ip.data = data;
    ip.fragment = fragment;
    return ip;
}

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
    std::optional<std::pair<std::uint8_t, Bytes>> upper = SkipIpv6Extensions(packet[6], data);
    if (!upper) {
        return std::nullopt;
    }
    if (upper->first == kIpv6Fragment) {
        std::size_t missing = ip.cut ? kIpv6HeaderBytes + payloadBytes - packet.size() : 0;
        return ParseIpv6Fragment(ip, upper->second, missing);
    }
    std::tie(ip.protocol, ip.data) = *upper;
    return ip;
}

std::optional<IpPacket> ParseIp(Bytes packet) {
    if (packet.empty()) {
        return std::nullopt;
    }
    return packet[0] >> 4 == 4 ? ParseIpv4(packet) : ParseIpv6(packet);
}

bool IsVlanTag(std::uint16_t etherType) {
    return etherType == kEtherTypeVlan || etherType == kEtherTypeServiceVlan ||
           etherType == kEtherTypeOldServiceVlan;
}

// A VLAN tag holds the tag control and the type of what follows it, as Ethernet tags it and as
// a Linux cooked capture puts a tag back in front of the packet.
std::optional<IpPacket> ParseByEtherType(std::uint16_t etherType, Bytes packet) {
    while (IsVlanTag(etherType)) {
        if (packet.size() < kVlanTagBytes) {
            return std::nullopt;
        }
        etherType = formats::LoadBigEndian16(packet.data() + 2);
        packet = packet.subspan(kVlanTagBytes);
    }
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
    return ParseByEtherType(formats::LoadBigEndian16(frame.data() + 12),
                            frame.subspan(kEthernetHeaderBytes));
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

std::optional<IpPacket> FindIpPacket(int linkType, std::span<const std::uint8_t> frame) {
    return ParseLinkLayer(linkType, frame);
}

std::optional<std::pair<std::uint8_t, std::span<const std::uint8_t>>> SkipIpv6Extensions(
    std::uint8_t next, std::span<const std::uint8_t> data) {
    while (next == kIpv6HopByHop || next == kIpv6Routing || next == kIpv6DestinationOptions) {
        if (data.size() < 8 || data.size() < 8u * (data[1] + 1u)) {
            return std::nullopt;
        }
        std::size_t extensionBytes = 8u * (data[1] + 1u);
        next = data[0];
        data = data.subspan(extensionBytes);
    }
    return std::pair{next, data};
}

std::optional<UdpDatagram> UdpInPacket(const IpPacket& ip) {
    if (ip.fragment || ip.protocol != kProtocolUdp || ip.data.size() < kUdpHeaderBytes) {
        return std::nullopt;
    }
    std::size_t udpBytes = formats::LoadBigEndian16(ip.data.data() + 4);
    if (udpBytes < kUdpHeaderBytes) {
        return std::nullopt;
    }
    UdpDatagram datagram;
    datagram.source = ip.source;
    datagram.source.port = formats::LoadBigEndian16(ip.data.data());
    datagram.destination = ip.destination;
    datagram.destination.port = formats::LoadBigEndian16(ip.data.data() + 2);
    // Bytes missing from a packet that the capture cut short are the capture's doing; beyond a
    // whole packet, the UDP header claims more than was sent.
    datagram.cut = ip.cut;
    datagram.lengthBeyondPacket = !ip.cut && udpBytes > ip.data.size();
    datagram.payload =
        ip.data.subspan(kUdpHeaderBytes, std::min(udpBytes, ip.data.size()) - kUdpHeaderBytes);
    return datagram;
}

std::optional<UdpDatagram> FindUdpDatagram(int linkType, std::span<const std::uint8_t> frame) {
    std::optional<IpPacket> ip = FindIpPacket(linkType, frame);
    return ip ? UdpInPacket(*ip) : std::nullopt;
}

}  // namespace kt46va::capture
