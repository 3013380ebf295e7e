#include "capture/rtp_streams.h"

#include <cstdio>
#include <utility>

namespace kt46va::capture {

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
    stored.udpLengthBeyondPacket = packet.udpLengthBeyondPacket;
    stored.timeMicroseconds = packet.timeMicroseconds;
    stored.timed = packet.timed;
    if (packet.rtp.payloadType == keptPayloadType_) {
        stored.payload.assign(packet.rtp.payload.begin(), packet.rtp.payload.end());
    }
}

std::vector<RtpStream> StreamTable::takeStreams() {
    index_.clear();
    return std::exchange(streams_, {});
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

bool HasPacketsInSequence(const RtpStream& stream) {
    std::vector<std::uint16_t> numbers;
    numbers.reserve(stream.packets.size());
    for (const StreamPacket& packet : stream.packets) {
        numbers.push_back(packet.sequence);
    }
    std::vector<std::size_t> order = OrderBySequence(numbers).order;
    int run = 1;
    for (std::size_t i = 0; i < order.size() && run < kMinPacketsInSequence; ++i) {
        bool follows =
            i > 0 && static_cast<std::uint16_t>(numbers[order[i - 1]] + 1) == numbers[order[i]];
        run = follows ? run + 1 : 1;
    }
    return !order.empty() && run >= kMinPacketsInSequence;
}

std::string SsrcText(std::uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

}  // namespace kt46va::capture
