#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/rtp_sequence.h"
#include "capture/udp_datagram.h"

namespace kt46va::capture {

// A stream is one SSRC sent from one address to another.
struct StreamKey {
    std::uint32_t ssrc = 0;
    Endpoint source;
    Endpoint destination;

    auto operator<=>(const StreamKey&) const = default;
};

struct StreamPacket {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t payloadType = 0;
    bool cut = false;
    bool udpLengthBeyondPacket = false;
    std::int64_t timeMicroseconds = 0;
    bool timed = true;                  // false for a time still to be placed (see CapturedRtp)
    std::vector<std::uint8_t> payload;  // kept for the stream table's payload type only
};

struct RtpStream {
    StreamKey key;
    std::vector<StreamPacket> packets;  // in the order of arrival
};

// Gathers a capture's RTP packets into streams, in the order in which the streams begin.
class StreamTable {
public:
    // Payloads are kept only for packets of keptPayloadType, the type being decoded.
    explicit StreamTable(std::uint8_t keptPayloadType) : keptPayloadType_(keptPayloadType) {}

    void add(const CapturedRtp& packet);
    const std::vector<RtpStream>& streams() const { return streams_; }
    // Hands the streams over; the table is empty afterwards.
    std::vector<RtpStream> takeStreams();
    std::uint8_t keptPayloadType() const { return keptPayloadType_; }

private:
    std::uint8_t keptPayloadType_;
    std::vector<RtpStream> streams_;
    std::map<StreamKey, std::size_t> index_;
};

// Whether any of the stream's packets has the given payload type.
bool CarriesPayloadType(const RtpStream& stream, std::uint8_t payloadType);

SequenceCounts CountSequence(const RtpStream& stream);

// A stream has at least this many packets of consecutive sequence numbers. UDP of other kinds
// can pass for RTP packet by packet, but its "sequence numbers" do not run on.
constexpr int kMinPacketsInSequence = 3;

// Whether the packets hold a run of kMinPacketsInSequence consecutive sequence numbers, in any
// order of arrival.
bool HasPacketsInSequence(const RtpStream& stream);

// "0x1a2b3c4d".
std::string SsrcText(std::uint32_t ssrc);

}  // namespace kt46va::capture
