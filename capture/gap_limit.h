#pragma once

#include <cstdint>

namespace kt46va::capture {

// A minute: longer than any pause in a call, and short enough that one leap of a crafted or
// restarted clock costs at most a megabyte of output.
constexpr std::int64_t kDefaultMaxGapFrames = 60 * 100;
// Each packet received allows this share of the limit of one gap more of filled time in all:
// a second for each packet by default.
constexpr std::int64_t kPacketsPerGapLimit = 60;

// How much of the time that no packet covers is filled with concealed frames. No gap is filled
// with more than maxGapFrames, and all gaps together with no more than maxGapFrames plus
// maxGapFrames / 60 for each packet of the call, so that the output stays in proportion to the
// capture however its clocks leap: a capture of a few kilobytes never decodes to more than a few
// megabytes. A call with pauses of a minute between single packets is far beyond real calls,
// which send 50 packets a second while anyone speaks.
class GapLimit {
public:
    GapLimit(std::int64_t maxGapFrames, std::int64_t packets);

    // How many of the frames of a gap are filled.
    std::int64_t fill(std::int64_t frames);

    std::int64_t maxGapFrames() const { return maxGapFrames_; }
    // Gaps filled with fewer frames than they last, and the frames they lacked in all.
    std::int64_t shortenedGaps() const { return shortenedGaps_; }
    std::int64_t framesLeftOut() const { return framesLeftOut_; }

private:
    std::int64_t maxGapFrames_;
    std::int64_t remainingFrames_;
    std::int64_t shortenedGaps_ = 0;
    std::int64_t framesLeftOut_ = 0;
};

}  // namespace kt46va::capture
