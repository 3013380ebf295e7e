#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kt46va::tool {

// Counts a command's frames, draws a progress bar on a terminal for inputs longer than a few
// seconds, and ends with a one-line summary on standard error.
class Progress {
public:
    // expectedFrames is -1 when the length of the input is not known in advance; reportsLosses
    // is false for a command that cannot lose frames, whose summary leaves them out.
    Progress(std::string verb, std::int64_t expectedFrames, bool quiet, bool reportsLosses = true);

    void frameDone(bool lost = false);
    std::int64_t frames() const { return frames_; }
    // Clears the bar and prints the summary, with note appended when it is not empty.
    void finish(const std::string& note = "");

private:
    void draw(int percent);

    std::string verb_;
    std::int64_t expectedFrames_;
    bool quiet_;
    bool reportsLosses_;
    bool showBar_;
    int drawnPercent_ = -1;
    std::int64_t frames_ = 0;
    std::int64_t lost_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kt46va::tool
