#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_contents.h"
#include "capture/rtp_timeline.h"
#include "capture/stream_choice.h"
#include "kt46va32.hpp"

namespace kt46va::capture {

struct CallTimelineSettings {
    std::uint8_t payloadType = kG729PayloadType;
    std::int64_t maxGapFrames = kDefaultMaxGapFrames;
    // The capture time at which the timeline begins, that of the call's first packet (see
    // FirstPacketMicroseconds) so that the directions of a call line up; without it, the
    // direction's own first packet begins it.
    std::optional<std::int64_t> startMicroseconds;
    // The gap allowance that the directions of one run share (see RunGapLimit); without it,
    // each direction has its own for its packets.
    GapLimit* sharedGaps = nullptr;
};

// One direction of a call laid out for the decoder: the timelines of its streams joined in the
// order of their first packets in the capture, each placed where its first packet arrived, and
// what was counted on the way.
struct CallTimeline {
    Endpoint source;
    Endpoint destination;
    std::vector<std::uint32_t> ssrcs;          // in the order in which they begin
    std::vector<std::optional<Frame>> frames;  // a frame to conceal has no value
    TimelineCounts counts;                     // over all of its streams
    std::int64_t leadingFrames = 0;            // concealed before its first packet
    std::int64_t shortenedGaps = 0;            // gaps filled only in part (see GapLimit)
    std::int64_t framesLeftOut = 0;
    bool cutAtLimit = false;  // longer than kMaxTimelineFrames
    std::vector<std::string> warnings;
};

// The earliest capture time of a packet of the directions' streams.
std::int64_t FirstPacketMicroseconds(const std::vector<CallDirection>& directions);

// The gap allowance of a run that decodes all the directions: that of one direction with all
// their packets, so that the concealment of the whole run, its leading silence included, stays
// in proportion to the capture however many directions it holds.
GapLimit RunGapLimit(const std::vector<CallDirection>& directions, std::int64_t maxGapFrames);

// A direction with fewer packets than this is too short to be a side of a call (a tenth of a
// second at most), and decoding every direction skips it.
constexpr std::int64_t kMinCallPackets = 10;

// The directions that decoding every one of them takes, and how many were skipped as too short
// to be calls. Throws a FormatError, naming the input as name, when every direction is that
// short: the message says how to choose one all the same.
std::vector<CallDirection> CallDirections(std::vector<CallDirection> directions,
                                          std::int64_t& skipped, const std::string& name,
                                          const ChoiceNames& names = {});

// The direction's timeline under one gap limit for all of its streams. Throws a FormatError,
// naming the input as name, when every G.729 packet of the direction is damaged: there is
// nothing to decode, and the message says why (the capture's snapshot length, which it names,
// or payloads that are not G.729 frames).
CallTimeline BuildCallTimeline(const CallDirection& direction, const CaptureContents& contents,
                               const CallTimelineSettings& settings, const std::string& name,
                               const ChoiceNames& names = {});

// "SSRC 0x1a2b3c4d, 200 packets, 0 lost, 0 duplicated, 0 reordered, 0 comfort-noise frames,
// 0 damaged packets", with the timestamp jumps where there are any.
std::string CallSummary(const CallTimeline& call);

// Decodes the timeline with a fresh decoder, concealing the frames without a value, and hands
// over each frame's speech with whether it was concealed.
void DecodeCall(const CallTimeline& call,
                const std::function<void(const Speech& speech, bool concealed)>& take);

}  // namespace kt46va::capture
