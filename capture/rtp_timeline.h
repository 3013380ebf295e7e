#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/gap_limit.h"
#include "capture/rtp_sequence.h"
#include "capture/rtp_streams.h"
#include "kt46va32.hpp"

namespace kt46va::capture {

struct TimelineCounts {
    SequenceCounts sequence;
    std::int64_t g729Packets = 0;         // packets of the payload type read as G.729
    std::int64_t comfortNoiseFrames = 0;  // two-byte frames that end a payload of 10 n + 2 bytes
    std::int64_t damagedPackets = 0;      // payloads that are not whole frames
    std::int64_t cutPackets = 0;          // of those, payloads that the capture cut short
    std::int64_t udpLengthBeyondPackets = 0;  // and those whose UDP length passes their packet
    std::int64_t timestampJumps = 0;          // leaps of the RTP clock that arrival times deny
};

struct Timeline {
    std::vector<std::optional<Frame>> frames;  // a frame to conceal has no value
    TimelineCounts counts;
    bool cutAtLimit = false;  // the stream went on beyond maxFrames
    // The capture time of the packet that begins the timeline.
    std::int64_t startMicroseconds = 0;
};

// A day of speech: more than any call lasts, and a bound on the memory and the output that one
// stream can ask for whatever the gap limit.
constexpr std::int64_t kMaxTimelineFrames = 24 * 60 * 60 * kFramesPerSecond;

// The frames of one G.729 stream, 10 ms each, laid out along its RTP timestamps (80 per frame)
// from its first packet to its last, so that the speech lasts as long as the call.
//
// Packets are taken in sequence order without duplicates. A payload holds frames of 10 bytes;
// a payload of 10 n + 2 bytes ends in a comfort-noise frame, which is concealed like a lost
// one. Any other payload, one the capture cut short, or one whose UDP header claims more than
// its packet holds, is damaged: it keeps its place on the
// timeline for as long as the nearest whole packet lasts (beyond the frames its bytes hold, as
// far as gaps allows), and its frames are concealed. Time
// that no packet covers, because packets were lost or the sender was silent, is filled with
// lost frames as far as gaps allows; a packet that overlaps the time already covered gives only
// its later frames. Packets of other payload types (telephone events, say) mark their place in
// time but carry no frames.
//
// A timestamp jump that the capture's clock does not bear out (more than a second beyond the
// time between the packets in the capture, or backwards past the length of the packet) is a
// restart of the sender's clock: it is counted, and the capture's times decide the gap
// instead. The timeline ends after maxFrames frames.
Timeline BuildTimeline(const RtpStream& stream, std::uint8_t g729PayloadType, GapLimit& gaps,
                       std::int64_t maxFrames = kMaxTimelineFrames);
// With the default gap limit for the stream's packets.
Timeline BuildTimeline(const RtpStream& stream, std::uint8_t g729PayloadType,
                       std::int64_t maxFrames = kMaxTimelineFrames);

}  // namespace kt46va::capture
