#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/rtp_sequence.h"
#include "capture/rtp_streams.h"
#include "kt46va32.hpp"

namespace kt46va::capture {

struct TimelineCounts {
    SequenceCounts sequence;
    std::int64_t comfortNoiseFrames = 0;  // two-byte frames that end a payload of 10 n + 2 bytes
    std::int64_t damagedPackets = 0;      // payloads that are not whole frames
};

struct Timeline {
    std::vector<std::optional<Frame>> frames;  // a frame to conceal has no value
    TimelineCounts counts;
    bool cutAtLimit = false;  // the stream went on beyond maxFrames
};

// A day of speech: more than any call lasts, and a bound on the memory and the output that a
// capture whose timestamps and times leap ahead by years can ask for.
constexpr std::int64_t kMaxTimelineFrames = 24 * 60 * 60 * 100;

// The frames of one G.729 stream, 10 ms each, laid out along its RTP timestamps (80 per frame)
// from its first packet to its last, so that the speech lasts as long as the call.
//
// Packets are taken in sequence order without duplicates. A payload holds frames of 10 bytes;
// a payload of 10 n + 2 bytes ends in a comfort-noise frame, which is concealed like a lost
// one. Any other payload, or one the capture cut short, is damaged: its frames are lost. Time
// that no packet covers, because packets were lost or the sender was silent, is filled with
// lost frames; a packet that overlaps the time already covered gives only its later frames.
// Packets of other payload types take sequence numbers but no time. A timestamp jump that the
// capture's clock does not bear out (more than a second beyond the time between the packets
// in the capture, or backwards past the packet's whole length) is taken as a restart of the
// sender's clock, and the capture's times decide the gap instead. The timeline ends after
// maxFrames frames.
Timeline BuildTimeline(const RtpStream& stream, std::uint8_t g729PayloadType,
                       std::int64_t maxFrames = kMaxTimelineFrames);

}  // namespace kt46va::capture
