#include "capture/gap_limit.h"

#include <algorithm>

namespace kt46va::capture {

namespace {

// Far beyond any capture, and small enough that the allowance of all packets is a 64-bit number.
constexpr std::int64_t kMaxCount = std::int64_t{1} << 31;

}  // namespace

GapLimit::GapLimit(std::int64_t maxGapFrames, std::int64_t packets)
    : maxGapFrames_(std::clamp<std::int64_t>(maxGapFrames, 0, kMaxCount)),
      remainingFrames_(maxGapFrames_ + std::clamp<std::int64_t>(packets, 0, kMaxCount) *
                                           (maxGapFrames_ / kPacketsPerGapLimit)) {}

std::int64_t GapLimit::fill(std::int64_t frames) {
    if (frames <= 0) {
        return 0;
    }
    std::int64_t filled = std::min({frames, maxGapFrames_, remainingFrames_});
    remainingFrames_ -= filled;
    if (filled < frames) {
        ++shortenedGaps_;
        framesLeftOut_ += frames - filled;
    }
    return filled;
}

}  // namespace kt46va::capture
