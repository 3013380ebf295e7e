#include "capture/rtp_timeline.h"

#include <algorithm>

namespace kt46va::capture {

namespace {

constexpr std::int64_t kMicrosecondsPerTick = 125;
constexpr std::int64_t kClockSlackMicroseconds = 1000000;
constexpr std::size_t kComfortNoiseBytes = 2;

// What a packet puts on the timeline: frames of 10 bytes, possibly followed by a comfort-noise
// frame; a damaged payload's slots are all concealed, and another payload type has none.
struct PayloadFrames {
    std::int64_t frames = 0;
    bool comfortNoise = false;
    bool damaged = false;
    bool g729 = false;
    // Of a damaged payload's slots, those beyond the frames its bytes hold: time it claims
    // without carrying it, which is filled as a gap is.
    std::int64_t claimed = 0;

    std::int64_t slots() const { return frames + comfortNoise; }
};

PayloadFrames ReadPayload(const StreamPacket& packet, std::uint8_t g729PayloadType) {
    PayloadFrames payload;
    payload.g729 = packet.payloadType == g729PayloadType;
    if (!payload.g729) {
        return payload;
    }
    std::size_t bytes = packet.payload.size();
    std::size_t rest = bytes % frameBytes;
    payload.frames = static_cast<std::int64_t>(bytes / frameBytes);
    payload.comfortNoise = rest == kComfortNoiseBytes;
    payload.damaged = packet.cut || packet.udpLengthBeyondPacket || bytes == 0 ||
                      (rest != 0 && !payload.comfortNoise);
    return payload;
}

// The slots of a damaged packet: those of the nearest whole packet before it, or else after
// it, as packets of a stream mostly last alike; or, in a stream without a whole packet, as many
// as its bytes hold, and at least one. Slots beyond its bytes count against the gap limit, so
// that tiny damaged packets cannot claim the time of large ones without end.
void SizeDamagedPayloads(std::vector<PayloadFrames>& payloads,
                         const std::vector<std::size_t>& order, const RtpStream& stream) {
    std::int64_t usual = 0;
    for (const PayloadFrames& payload : payloads) {
        if (payload.g729 && !payload.damaged) {
            usual = payload.slots();
            break;
        }
    }
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        PayloadFrames& payload = payloads[i];
        if (!payload.g729) {
            continue;
        }
        if (!payload.damaged) {
            usual = payload.slots();
            continue;
        }
        std::int64_t bytes = static_cast<std::int64_t>(stream.packets[order[i]].payload.size());
        std::int64_t own = std::max<std::int64_t>(1, bytes / frameBytes);
        payload.frames = usual > 0 ? usual : own;
        payload.claimed = std::max<std::int64_t>(0, payload.frames - own);
        payload.comfortNoise = false;
    }
}

// Rounded to the nearest whole frame.
std::int64_t FramesInTicks(std::int64_t ticks) {
    return (ticks + kTicksPerFrame / 2) / kTicksPerFrame;
}

std::int64_t FramesInMicroseconds(std::int64_t microseconds) {
    return (microseconds + kMicrosecondsPerFrame / 2) / kMicrosecondsPerFrame;
}

// Where a packet lands after the one before it: the frames of the gap between them, and how
// many of its own first frames fall on time already covered.
struct Placement {
    std::int64_t gapFrames = 0;
    std::int64_t overlapFrames = 0;
    bool jump = false;
};

// gap: the packet's timestamp less the one that was to follow the previous packet; elapsed: the
// capture time between the two. Packet times lie within 2^61 microseconds of 1970 (see
// PacketTimeMicroseconds), so elapsed and the products here are 64-bit numbers.
Placement Place(std::int64_t gap, std::int64_t elapsed, std::int64_t slots,
                std::int64_t previousSlots) {
    std::int64_t elapsedForward = std::max<std::int64_t>(elapsed, 0);
    std::int64_t backwardAllowance =
        std::max({slots, previousSlots, std::int64_t{1}}) * kTicksPerFrame;
    Placement place;
    place.jump = gap * kMicrosecondsPerTick > elapsedForward + kClockSlackMicroseconds ||
                 gap <= -backwardAllowance;
    if (place.jump) {
        place.gapFrames =
            std::max<std::int64_t>(0, FramesInMicroseconds(elapsedForward) - previousSlots);
    } else if (gap >= 0) {
        place.gapFrames = FramesInTicks(gap);
    } else {
        place.overlapFrames = (-gap + kTicksPerFrame - 1) / kTicksPerFrame;
    }
    return place;
}

// Appends the packet's slots from first to end, its frames where it carries them whole and
// frames to conceal elsewhere; false, with the timeline marked, when it reaches maxFrames.
bool AppendSlots(Timeline& timeline, const StreamPacket& packet, const PayloadFrames& payload,
                 std::int64_t first, std::int64_t end, std::int64_t maxFrames) {
    for (std::int64_t slot = first; slot < end; ++slot) {
        if (static_cast<std::int64_t>(timeline.frames.size()) >= maxFrames) {
            timeline.cutAtLimit = true;
            return false;
        }
        if (slot < payload.frames && !payload.damaged) {
            Frame frame;
            std::copy_n(packet.payload.begin() + slot * static_cast<std::int64_t>(frameBytes),
                        frameBytes, frame.begin());
            timeline.frames.emplace_back(frame);
        } else {
            timeline.frames.emplace_back(std::nullopt);
        }
    }
    return true;
}

}  // namespace

Timeline BuildTimeline(const RtpStream& stream, std::uint8_t g729PayloadType, GapLimit& gaps,
                       std::int64_t maxFrames) {
    std::vector<std::uint16_t> numbers;
    numbers.reserve(stream.packets.size());
    for (const StreamPacket& packet : stream.packets) {
        numbers.push_back(packet.sequence);
    }
    SequenceOrder order = OrderBySequence(numbers);
    std::vector<PayloadFrames> payloads;
    payloads.reserve(order.order.size());
    for (std::size_t index : order.order) {
        payloads.push_back(ReadPayload(stream.packets[index], g729PayloadType));
    }
    SizeDamagedPayloads(payloads, order.order, stream);

    Timeline timeline;
    timeline.counts.sequence = order.counts;
    const StreamPacket* previous = nullptr;
    std::int64_t previousSlots = 0;
    std::uint32_t nextTimestamp = 0;
    for (std::size_t i = 0; i < order.order.size(); ++i) {
        const StreamPacket& packet = stream.packets[order.order[i]];
        const PayloadFrames& payload = payloads[i];
        Placement place;
        if (previous == nullptr) {
            timeline.startMicroseconds = packet.timeMicroseconds;
        } else {
            place = Place(static_cast<std::int32_t>(packet.timestamp - nextTimestamp),
                          packet.timeMicroseconds - previous->timeMicroseconds, payload.slots(),
                          previousSlots);
            timeline.counts.timestampJumps += place.jump;
            std::int64_t room = maxFrames - static_cast<std::int64_t>(timeline.frames.size());
            std::int64_t filled = gaps.fill(place.gapFrames);
            timeline.frames.insert(timeline.frames.end(),
                                   static_cast<std::size_t>(std::min(filled, room)), std::nullopt);
            if (filled > room) {
                timeline.cutAtLimit = true;
                return timeline;
            }
        }
        timeline.counts.g729Packets += payload.g729;
        timeline.counts.damagedPackets += payload.damaged;
        timeline.counts.cutPackets += payload.damaged && packet.cut;
        timeline.counts.udpLengthBeyondPackets += payload.damaged && packet.udpLengthBeyondPacket;
        timeline.counts.comfortNoiseFrames += payload.comfortNoise;
        std::int64_t claimed =
            std::clamp<std::int64_t>(payload.slots() - place.overlapFrames, 0, payload.claimed);
        std::int64_t end = payload.slots() - claimed + gaps.fill(claimed);
        if (!AppendSlots(timeline, packet, payload, place.overlapFrames, end, maxFrames)) {
            return timeline;
        }
        previous = &packet;
        previousSlots = payload.slots();
        nextTimestamp =
            packet.timestamp + static_cast<std::uint32_t>(payload.slots() * kTicksPerFrame);
    }
    return timeline;
}

Timeline BuildTimeline(const RtpStream& stream, std::uint8_t g729PayloadType,
                       std::int64_t maxFrames) {
    GapLimit gaps(kDefaultMaxGapFrames, static_cast<std::int64_t>(stream.packets.size()));
    return BuildTimeline(stream, g729PayloadType, gaps, maxFrames);
}

}  // namespace kt46va::capture
