#include "capture/stream_summary.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "capture/rtp_timeline.h"

namespace kt46va::capture {

namespace {

constexpr std::size_t kPayloadTypes = 128;
constexpr double kMicrosecondsPerSecond = 1e6;

std::string PayloadTypesText(const StreamSummary& summary, std::uint8_t g729PayloadType) {
    std::string text;
    for (int type : summary.payloadTypes) {
        text += (text.empty() ? "" : ", ") + std::to_string(type);
        if (type == g729PayloadType) {
            text += " (G.729)";
        }
    }
    if (!summary.g729) {
        text += " (not G.729)";
    }
    return (summary.payloadTypes.size() == 1 ? "payload type " : "payload types ") + text;
}

// Packet times lie within 2^61 microseconds of 1970, so their difference cannot overflow.
double ArrivalSeconds(const RtpStream& stream) {
    auto [first, last] = std::minmax_element(stream.packets.begin(), stream.packets.end(),
                                             [](const StreamPacket& a, const StreamPacket& b) {
                                                 return a.timeMicroseconds < b.timeMicroseconds;
                                             });
    return static_cast<double>(last->timeMicroseconds - first->timeMicroseconds) /
           kMicrosecondsPerSecond;
}

}  // namespace

std::string Counted(std::int64_t count, const std::string& singular) {
    return std::to_string(count) + " " + singular + (count == 1 ? "" : "s");
}

std::string SequenceText(const SequenceCounts& counts) {
    return Counted(counts.packets, "packet") + ", " + std::to_string(counts.lost) + " lost, " +
           std::to_string(counts.duplicated) + " duplicated, " + std::to_string(counts.reordered) +
           " reordered";
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

StreamSummary SummarizeStream(const RtpStream& stream, std::uint8_t g729PayloadType) {
    StreamSummary summary;
    summary.key = stream.key;
    std::array<bool, kPayloadTypes> seen{};
    for (const StreamPacket& packet : stream.packets) {
        seen[packet.payloadType] = true;
    }
    for (std::size_t type = 0; type < kPayloadTypes; ++type) {
        if (seen[type]) {
            summary.payloadTypes.push_back(static_cast<int>(type));
        }
    }
    summary.g729 = seen[g729PayloadType];
    if (!summary.g729) {
        summary.sequence = CountSequence(stream);
        summary.seconds = stream.packets.empty() ? 0.0 : ArrivalSeconds(stream);
        return summary;
    }
    GapLimit gaps(kDefaultMaxGapFrames, static_cast<std::int64_t>(stream.packets.size()));
    Timeline timeline = BuildTimeline(stream, g729PayloadType, gaps);
    summary.shortenedGaps = gaps.shortenedGaps();
    summary.sequence = timeline.counts.sequence;
    summary.timestampJumps = timeline.counts.timestampJumps;
    summary.damagedPackets = timeline.counts.damagedPackets;
    summary.seconds =
        static_cast<double>(timeline.frames.size()) / static_cast<double>(kFramesPerSecond);
    return summary;
}

std::string DescribeStream(const StreamSummary& summary, std::uint8_t g729PayloadType) {
    std::string line = SsrcText(summary.key.ssrc) + " " + EndpointText(summary.key.source) +
                       " -> " + EndpointText(summary.key.destination) + ", " +
                       PayloadTypesText(summary, g729PayloadType) + ", " +
                       SequenceText(summary.sequence) + ", ";
    if (summary.timestampJumps > 0) {
        line += Counted(summary.timestampJumps, "timestamp jump") + ", ";
    }
    if (summary.damagedPackets > 0) {
        line += Counted(summary.damagedPackets, "damaged packet") + ", ";
    }
    if (summary.shortenedGaps > 0) {
        line += Counted(summary.shortenedGaps, "gap") + " shortened to the gap limit, ";
    }
    return line + SecondsText(summary.seconds);
}

}  // namespace kt46va::capture
