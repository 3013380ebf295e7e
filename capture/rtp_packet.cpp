#include "capture/rtp_packet.h"

#include "formats/byte_order.h"

namespace kt46va::capture {

namespace {

constexpr std::size_t kFixedHeaderBytes = 12;
constexpr std::size_t kExtensionHeaderBytes = 4;
// RTCP packet types (200 for a sender report, 201 for a receiver report, and so on) fill the
// second byte, where RTP keeps the marker bit and the payload type. With RTP and RTCP on one
// port, RTP leaves the payload types 64 to 95 unused so that the two cannot be confused.
constexpr std::uint8_t kFirstRtcpType = 192;
constexpr std::uint8_t kLastRtcpType = 223;

struct StaticPayloadType {
    int type;
    const char* codec;
};

// The audio and video payload types with a fixed meaning in the RTP profile for audio and
// video conferences.
constexpr StaticPayloadType kStaticPayloadTypes[] = {
    {0, "PCMU (G.711 u-law)"},
    {3, "GSM"},
    {4, "G.723"},
    {5, "DVI4"},
    {6, "DVI4"},
    {7, "LPC"},
    {8, "PCMA (G.711 A-law)"},
    {9, "G.722"},
    {10, "L16"},
    {11, "L16"},
    {12, "QCELP"},
    {13, "comfort noise"},
    {14, "MPEG audio"},
    {15, "G.728"},
    {16, "DVI4"},
    {17, "DVI4"},
    {25, "CelB video"},
    {26, "JPEG video"},
    {28, "nv video"},
    {31, "H.261 video"},
    {32, "MPEG video"},
    {33, "MPEG-2 transport"},
    {34, "H.263 video"},
};

}  // namespace

const char* OtherCodecOfStaticPayloadType(int payloadType) {
    for (const StaticPayloadType& known : kStaticPayloadTypes) {
        if (known.type == payloadType) {
            return known.codec;
        }
    }
    return nullptr;
}

std::optional<RtpPacket> ParseRtpPacket(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kFixedHeaderBytes || datagram[0] >> 6 != 2 ||
        (datagram[1] >= kFirstRtcpType && datagram[1] <= kLastRtcpType)) {
        return std::nullopt;
    }
    bool padding = (datagram[0] & 0x20) != 0;
    bool extension = (datagram[0] & 0x10) != 0;
    std::size_t csrcCount = datagram[0] & 0x0F;
    std::size_t headerBytes = kFixedHeaderBytes + 4 * csrcCount;
    if (extension) {
        if (datagram.size() < headerBytes + kExtensionHeaderBytes) {
            return std::nullopt;
        }
        std::size_t words = formats::LoadBigEndian16(datagram.data() + headerBytes + 2);
        headerBytes += kExtensionHeaderBytes + 4 * words;
    }
    if (datagram.size() < headerBytes) {
        return std::nullopt;
    }
    std::size_t endBytes = datagram.size();
    if (padding) {
        // The last byte counts the padding, itself included.
        std::size_t paddingBytes = datagram.back();
        if (paddingBytes == 0 || paddingBytes > endBytes - headerBytes) {
            return std::nullopt;
        }
        endBytes -= paddingBytes;
    }
    RtpPacket packet;
    packet.marker = (datagram[1] & 0x80) != 0;
    packet.payloadType = datagram[1] & 0x7F;
    packet.sequence = formats::LoadBigEndian16(datagram.data() + 2);
    packet.timestamp = formats::LoadBigEndian32(datagram.data() + 4);
    packet.ssrc = formats::LoadBigEndian32(datagram.data() + 8);
    packet.payload = datagram.subspan(headerBytes, endBytes - headerBytes);
    return packet;
}

}  // namespace kt46va::capture
