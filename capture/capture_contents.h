#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/rtp_streams.h"

namespace kt46va::capture {

// The RTP streams of a whole capture, and what the reader saw besides.
struct CaptureContents {
    // The streams with packets in sequence (see HasPacketsInSequence), in the order in which
    // they begin.
    std::vector<RtpStream> streams;
    std::int64_t packets = 0;              // packets of every kind
    std::int64_t strayPackets = 0;         // UDP packets that pass for RTP but belong to no stream
    int snapLength = 0;                    // the most bytes of a packet that the capture keeps
    std::string cutShort;                  // why the capture ended inside a packet, if it did
    bool stoppedAtOtherByteOrder = false;  // see CaptureReader
    FragmentCounts fragments;
};

// Reads the capture to its end. The payloads of packets of keptPayloadType are kept. A packet
// without a time that no timed packet came before takes the time of the capture's first timed
// packet; in a capture without any time, each stream's packets are timed by its RTP clock from
// its first packet. So a packet without a time never starts a call before its first timed one.
CaptureContents ReadCaptureContents(CaptureReader& reader, std::uint8_t keptPayloadType);

// The warning about where reading stopped before the capture's end, naming the input as name;
// nothing when it was read to its end.
std::optional<std::string> StopWarning(const CaptureContents& contents, const std::string& name);

// What a capture without streams holds, for a message: "holds no RTP packets among its 12
// packets", or what passed for RTP without being a stream.
std::string NoStreamReason(const CaptureContents& contents);

}  // namespace kt46va::capture
