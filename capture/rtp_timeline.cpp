#include "capture/rtp_timeline.h"

#include <algorithm>

namespace kt46va::capture {

namespace {

constexpr std::int64_t kTicksPerFrame = 80;
constexpr std::int64_t kMicrosecondsPerFrame = 10000;
constexpr std::int64_t kTicksPerSecond = 8000;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
constexpr std::int64_t kClockSlackMicroseconds = 1000000;
constexpr std::size_t kComfortNoiseBytes = 2;

// What a payload holds: frames of 10 bytes, possibly followed by a comfort-noise frame.
struct PayloadFrames {
    std::size_t frames = 0;
    bool comfortNoise = false;
    bool damaged = false;

    std::int64_t slots() const { return static_cast<std::int64_t>(frames) + comfortNoise; }
};

PayloadFrames ReadPayload(const StreamPacket& packet) {
    std::size_t bytes = packet.payload.size();
    PayloadFrames payload;
    payload.frames = bytes / frameBytes;
    std::size_t rest = bytes % frameBytes;
    payload.comfortNoise = rest == kComfortNoiseBytes;
    payload.damaged = packet.cut || bytes == 0 || (rest != 0 && !payload.comfortNoise);
    return payload;
}

// Rounded to the nearest whole frame.
std::int64_t FramesInTicks(std::int64_t ticks) {
    return (ticks + kTicksPerFrame / 2) / kTicksPerFrame;
}

std::int64_t FramesInMicroseconds(std::int64_t microseconds) {
    return (microseconds + kMicrosecondsPerFrame / 2) / kMicrosecondsPerFrame;
}

}  // namespace

Timeline BuildTimeline(const RtpStream& stream, std::uint8_t g729PayloadType,
                       std::int64_t maxFrames) {
    std::vector<std::uint16_t> numbers;
    numbers.reserve(stream.packets.size());
    for (const StreamPacket& packet : stream.packets) {
        numbers.push_back(packet.sequence);
    }
    SequenceOrder order = OrderBySequence(numbers);

    Timeline timeline;
    timeline.counts.sequence = order.counts;
    const StreamPacket* previous = nullptr;
    std::int64_t previousSlots = 0;
    std::uint32_t nextTimestamp = 0;
    for (std::size_t index : order.order) {
        const StreamPacket& packet = stream.packets[index];
        if (packet.payloadType != g729PayloadType) {
            continue;
        }
        PayloadFrames payload = ReadPayload(packet);
        if (payload.damaged) {
            ++timeline.counts.damagedPackets;
            continue;
        }
        std::int64_t skipped = 0;
        if (previous != nullptr) {
            std::int64_t gap = static_cast<std::int32_t>(packet.timestamp - nextTimestamp);
            std::int64_t elapsed = packet.timeMicroseconds - previous->timeMicroseconds;
            // In microseconds, where neither side can overflow for any time of the capture.
            bool believable = gap * (kMicrosecondsPerSecond / kTicksPerSecond) <=
                                  elapsed + kClockSlackMicroseconds &&
                              gap > -payload.slots() * kTicksPerFrame;
            std::int64_t lostFrames =
                believable
                    ? FramesInTicks(std::max<std::int64_t>(gap, 0))
                    : std::max<std::int64_t>(0, FramesInMicroseconds(elapsed) - previousSlots);
            skipped = believable && gap < 0 ? (-gap + kTicksPerFrame - 1) / kTicksPerFrame : 0;
            std::int64_t room = maxFrames - static_cast<std::int64_t>(timeline.frames.size());
            timeline.frames.insert(timeline.frames.end(),
                                   static_cast<std::size_t>(std::min(lostFrames, room)),
                                   std::nullopt);
        }
        for (std::int64_t slot = skipped; slot < payload.slots(); ++slot) {
            if (static_cast<std::int64_t>(timeline.frames.size()) >= maxFrames) {
                timeline.cutAtLimit = true;
                return timeline;
            }
            if (slot < static_cast<std::int64_t>(payload.frames)) {
                Frame frame;
                std::copy_n(packet.payload.begin() + slot * static_cast<std::int64_t>(frameBytes),
                            frameBytes, frame.begin());
                timeline.frames.emplace_back(frame);
            } else {
                timeline.frames.emplace_back(std::nullopt);
            }
        }
        timeline.counts.comfortNoiseFrames += payload.comfortNoise;
        previous = &packet;
        previousSlots = payload.slots();
        nextTimestamp =
            packet.timestamp + static_cast<std::uint32_t>(payload.slots() * kTicksPerFrame);
    }
    return timeline;
}

}  // namespace kt46va::capture
