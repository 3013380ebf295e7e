#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>

namespace kt46va::tool {

namespace {

constexpr double kFrameSeconds = 0.01;
constexpr double kBarAfterSeconds = 5.0;
constexpr int kBarWidth = 40;

constexpr int kMinBarWidth = 10;
// What a terminal that does not say its width is taken to have.
constexpr int kDefaultColumns = 80;

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return kDefaultColumns;
    }
    return size.ws_col;
}

std::string Frames(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

}  // namespace

Progress::Progress(std::string verb, std::int64_t expectedFrames, bool quiet, bool reportsLosses)
    : verb_(std::move(verb)),
      expectedFrames_(expectedFrames),
      quiet_(quiet),
      reportsLosses_(reportsLosses),
      showBar_(!quiet && expectedFrames * kFrameSeconds > kBarAfterSeconds &&
               ::isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

void Progress::frameDone(bool lost) {
    ++frames_;
    lost_ += lost;
    if (showBar_) {
        int percent =
            static_cast<int>(std::min<std::int64_t>(100, 100 * frames_ / expectedFrames_));
        if (percent != drawnPercent_) {
            draw(percent);
        }
    }
}

void Progress::draw(int percent) {
    drawnPercent_ = percent;
    char figures[64];
    std::snprintf(figures, sizeof figures, "%3d%%  %.1f of %.1f s", percent,
                  static_cast<double>(frames_) * kFrameSeconds,
                  static_cast<double>(expectedFrames_) * kFrameSeconds);
    // The line stays short of the last column, where a terminal would wrap it; a bar too
    // narrow to show anything is left out.
    std::string line = figures;
    int room = TerminalColumns() - 1 - static_cast<int>(line.size()) - 3;
    int barWidth = std::min(kBarWidth, room);
    if (barWidth >= kMinBarWidth) {
        int filled = percent * barWidth / 100;
        line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + line;
    }
    line.resize(std::min<std::size_t>(line.size(), std::max(0, TerminalColumns() - 1)));
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

void Progress::finish(const std::string& note) {
    if (drawnPercent_ >= 0) {
        std::fputs("\r\033[K", stderr);
    }
    if (quiet_) {
        return;
    }
    double audio = static_cast<double>(frames_) * kFrameSeconds;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    double speed = audio / std::max(elapsed.count(), 1e-6);
    std::string losses = reportsLosses_ ? ", " + Frames(lost_) + " lost" : "";
    std::fprintf(stderr, "kt46va: %s %s, %.2f s of audio%s, %.*fx real time%s%s\n", verb_.c_str(),
                 Frames(frames_).c_str(), audio, losses.c_str(), speed < 10.0 ? 1 : 0, speed,
                 note.empty() ? "" : ", ", note.c_str());
}

}  // namespace kt46va::tool
