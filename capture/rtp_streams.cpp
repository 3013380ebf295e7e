#include "capture/rtp_streams.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kt46va::capture {

namespace {

constexpr std::size_t kPayloadTypes = 128;

std::string Counted(std::int64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string PayloadTypesText(const RtpStream& stream, std::uint8_t g729PayloadType) {
    std::array<bool, kPayloadTypes> seen{};
    for (const StreamPacket& packet : stream.packets) {
        seen[packet.payloadType] = true;
    }
    std::string text;
    int count = 0;
    for (std::size_t type = 0; type < kPayloadTypes; ++type) {
        if (!seen[type]) {
            continue;
        }
        text += (count++ == 0 ? "" : ", ") + std::to_string(type);
        if (type == g729PayloadType) {
            text += " (G.729)";
        }
    }
    if (!seen[g729PayloadType]) {
        text += " (not G.729)";
    }
    return (count == 1 ? "payload type " : "payload types ") + text;
}

}  // namespace

void StreamTable::add(const CapturedRtp& packet) {
    StreamKey key{packet.rtp.ssrc, packet.source, packet.destination};
    auto [place, added] = index_.try_emplace(key, streams_.size());
    if (added) {
        streams_.push_back(RtpStream{key, {}});
    }
    StreamPacket& stored = streams_[place->second].packets.emplace_back();
    stored.sequence = packet.rtp.sequence;
    stored.timestamp = packet.rtp.timestamp;
    stored.payloadType = packet.rtp.payloadType;
    stored.cut = packet.cut;
    stored.timeMicroseconds = packet.timeMicroseconds;
    if (packet.rtp.payloadType == keptPayloadType_) {
        stored.payload.assign(packet.rtp.payload.begin(), packet.rtp.payload.end());
    }
}

bool CarriesPayloadType(const RtpStream& stream, std::uint8_t payloadType) {
    for (const StreamPacket& packet : stream.packets) {
        if (packet.payloadType == payloadType) {
            return true;
        }
    }
    return false;
}

SequenceCounts CountSequence(const RtpStream& stream) {
    std::vector<std::uint16_t> numbers;
    numbers.reserve(stream.packets.size());
    for (const StreamPacket& packet : stream.packets) {
        numbers.push_back(packet.sequence);
    }
    return OrderBySequence(numbers).counts;
}

std::string SsrcText(std::uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

std::string DescribeStream(const RtpStream& stream, std::uint8_t g729PayloadType) {
    SequenceCounts counts = CountSequence(stream);
    std::int64_t first = stream.packets.front().timeMicroseconds;
    std::int64_t last = first;
    for (const StreamPacket& packet : stream.packets) {
        first = std::min(first, packet.timeMicroseconds);
        last = std::max(last, packet.timeMicroseconds);
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f s", static_cast<double>(last - first) / 1e6);
    return SsrcText(stream.key.ssrc) + " " + EndpointText(stream.key.source) + " -> " +
           EndpointText(stream.key.destination) + ", " + PayloadTypesText(stream, g729PayloadType) +
           ", " + Counted(counts.packets, "packet", "packets") + ", " +
           std::to_string(counts.lost) + " lost, " + std::to_string(counts.duplicated) +
           " duplicated, " + std::to_string(counts.reordered) + " reordered, " + duration;
}

}  // namespace kt46va::capture
