#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/rtp_sequence.h"
#include "capture/rtp_streams.h"

namespace kt46va::capture {

// What 'kt46va streams' and the Python module tell of a stream.
struct StreamSummary {
    StreamKey key;
    std::vector<int> payloadTypes;  // in increasing order
    bool g729 = false;              // one of them is the payload type read as G.729
    SequenceCounts sequence;
    std::int64_t timestampJumps = 0;  // of a G.729 stream, as its timeline counts them
    std::int64_t damagedPackets = 0;
    std::int64_t shortenedGaps = 0;  // gaps longer than the default gap limit
    // For a G.729 stream, its timeline's (see BuildTimeline, with the default gap limit): from
    // the start of the first packet to the end of the last along the RTP clock, as long as its
    // decoded speech. For any other, from the first packet's arrival to the last's.
    double seconds = 0.0;
};

// The payloads of G.729 packets must have been kept (see StreamTable).
StreamSummary SummarizeStream(const RtpStream& stream, std::uint8_t g729PayloadType);

// One line that describes the stream: its SSRC, addresses, payload types (naming the one that
// is read as G.729), packets, lost, duplicated and reordered packets, timestamp jumps and
// damaged packets where there are any, and how long it lasts.
std::string DescribeStream(const StreamSummary& summary, std::uint8_t g729PayloadType);

// "1 packet", "2 packets".
std::string Counted(std::int64_t count, const std::string& singular);

// "200 packets, 3 lost, 0 duplicated, 1 reordered", as the lines of streams and calls count them.
std::string SequenceText(const SequenceCounts& counts);

// "30.42 s".
std::string SecondsText(double seconds);

}  // namespace kt46va::capture
