#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kt46va::capture {

// The static RTP payload type of G.729.
constexpr std::uint8_t kG729PayloadType = 18;

// G.729 over RTP: frames of 10 ms, 80 ticks of the 8 kHz RTP clock each.
constexpr std::int64_t kFramesPerSecond = 100;
constexpr std::int64_t kMicrosecondsPerFrame = 10000;
constexpr std::int64_t kTicksPerFrame = 80;

// The codec whose static RTP payload type this is, such as "PCMU (G.711 u-law)" for 0;
// nullptr for G.729's own, the dynamic types and those without a codec.
const char* OtherCodecOfStaticPayloadType(int payloadType);

// The fields of an RTP packet that a receiver needs, and the payload without the CSRC list, the
// header extension and the padding.
struct RtpPacket {
    std::uint8_t payloadType = 0;
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::span<const std::uint8_t> payload;
};

// Reads the datagram as RTP version 2. Nothing when it cannot be RTP: another version, a header,
// CSRC list, extension or padding that does not fit, or an RTCP packet (which shares the first
// bits of RTP and may arrive on the same port).
std::optional<RtpPacket> ParseRtpPacket(std::span<const std::uint8_t> datagram);

}  // namespace kt46va::capture
