#include "capture/call_timeline.h"

#include <algorithm>

#include "capture/stream_summary.h"
#include "formats/format_error.h"

namespace kt46va::capture {

namespace {

void Add(TimelineCounts& total, const TimelineCounts& counts) {
    total.sequence.packets += counts.sequence.packets;
    total.sequence.lost += counts.sequence.lost;
    total.sequence.duplicated += counts.sequence.duplicated;
    total.sequence.reordered += counts.sequence.reordered;
    total.g729Packets += counts.g729Packets;
    total.comfortNoiseFrames += counts.comfortNoiseFrames;
    total.damagedPackets += counts.damagedPackets;
    total.cutPackets += counts.cutPackets;
    total.udpLengthBeyondPackets += counts.udpLengthBeyondPackets;
    total.timestampJumps += counts.timestampJumps;
}

std::int64_t FirstPacketMicroseconds(const RtpStream& stream) {
    std::int64_t first = stream.packets.front().timeMicroseconds;
    for (const StreamPacket& packet : stream.packets) {
        first = std::min(first, packet.timeMicroseconds);
    }
    return first;
}

std::string SsrcsText(const CallTimeline& call) {
    std::string text;
    for (std::size_t i = 0; i < call.ssrcs.size(); ++i) {
        text += (i == 0                       ? ""
                 : i + 1 == call.ssrcs.size() ? " and "
                                              : ", ") +
                SsrcText(call.ssrcs[i]);
    }
    return text;
}

std::string Seconds(std::int64_t frames) {
    return SecondsText(static_cast<double>(frames) / static_cast<double>(kFramesPerSecond));
}

void ThrowIfAllDamaged(const CallTimeline& call, const CaptureContents& contents,
                       std::uint8_t payloadType, const std::string& name) {
    const TimelineCounts& counts = call.counts;
    if (counts.g729Packets == 0 || counts.damagedPackets < counts.g729Packets) {
        return;
    }
    std::string what = "every one of the " + Counted(counts.g729Packets, "G.729 packet") +
                       " of SSRC " + SsrcsText(call) + " is ";
    std::string snap = "the capture keeps only the first " + std::to_string(contents.snapLength) +
                       " bytes of a packet (its snapshot length)";
    if (counts.cutPackets == counts.g729Packets) {
        throw formats::FormatError(name, what + "cut short: " + snap +
                                             "; capture the call again with a larger one, as "
                                             "'tcpdump -s 0' takes");
    }
    std::string udpLengths =
        counts.udpLengthBeyondPackets > 0
            ? ", " + Counted(counts.udpLengthBeyondPackets, "packet") +
                  " whose UDP header claims more bytes than the IP packet holds"
            : "";
    throw formats::FormatError(
        name, what + "damaged, so there is nothing to decode (" +
                  Counted(counts.cutPackets, "packet") + " cut short, as " + snap + udpLengths +
                  ", and the rest with payloads of no whole number of 10-byte frames); is " +
                  "payload type " + std::to_string(payloadType) + " G.729?");
}

void AddWarnings(CallTimeline& call, const CaptureContents& contents, std::int64_t maxGapFrames,
                 const ChoiceNames& names) {
    std::string stream = "SSRC " + SsrcsText(call) + ": ";
    const TimelineCounts& counts = call.counts;
    if (counts.timestampJumps > 0) {
        call.warnings.push_back(stream + Counted(counts.timestampJumps, "timestamp jump") +
                                " that the capture's times do not bear out, each taken as a "
                                "restart of the sender's clock and bridged by the capture's "
                                "times");
    }
    if (call.shortenedGaps > 0) {
        call.warnings.push_back(stream + Counted(call.shortenedGaps, "gap") +
                                " filled only in part (" + Seconds(call.framesLeftOut) +
                                " left out): no gap is filled beyond " + Seconds(maxGapFrames) +
                                ", and all together with no more than that and " +
                                Seconds(maxGapFrames / kPacketsPerGapLimit) + " for each packet; " +
                                names.maxGap + " raises the limit");
    }
    if (counts.cutPackets > 0) {
        call.warnings.push_back(stream + Counted(counts.cutPackets, "packet") +
                                " cut short by the capture's snapshot length of " +
                                std::to_string(contents.snapLength) +
                                " bytes, their frames concealed");
    }
    if (counts.udpLengthBeyondPackets > 0) {
        call.warnings.push_back(stream + Counted(counts.udpLengthBeyondPackets, "packet") +
                                " whose UDP header claims more bytes than the IP packet holds, "
                                "their frames concealed");
    }
    if (call.cutAtLimit) {
        call.warnings.push_back(stream + "lasts more than a day; decoded its first day");
    }
}

}  // namespace

std::int64_t FirstPacketMicroseconds(const std::vector<CallDirection>& directions) {
    std::optional<std::int64_t> first;
    for (const CallDirection& direction : directions) {
        for (const RtpStream* stream : direction.streams) {
            std::int64_t time = FirstPacketMicroseconds(*stream);
            first = first ? std::min(*first, time) : time;
        }
    }
    return first.value_or(0);
}

GapLimit RunGapLimit(const std::vector<CallDirection>& directions, std::int64_t maxGapFrames) {
    std::int64_t packets = 0;
    for (const CallDirection& direction : directions) {
        packets += PacketsOf(direction);
    }
    return GapLimit(maxGapFrames, packets);
}

std::vector<CallDirection> CallDirections(std::vector<CallDirection> directions,
                                          std::int64_t& skipped, const std::string& name,
                                          const ChoiceNames& names) {
    std::size_t all = directions.size();
    std::erase_if(directions, [](const CallDirection& direction) {
        return PacketsOf(direction) < kMinCallPackets;
    });
    skipped = static_cast<std::int64_t>(all - directions.size());
    if (directions.empty()) {
        throw formats::FormatError(
            name, "each of its " + Counted(static_cast<std::int64_t>(all), "direction") +
                      " has fewer than " + std::to_string(kMinCallPackets) +
                      " packets, too few to be a call; choose one with " + names.ssrc + " or " +
                      names.source + " to decode it all the same");
    }
    return directions;
}

CallTimeline BuildCallTimeline(const CallDirection& direction, const CaptureContents& contents,
                               const CallTimelineSettings& settings, const std::string& name,
                               const ChoiceNames& names) {
    std::vector<const RtpStream*> streams = direction.streams;
    std::stable_sort(streams.begin(), streams.end(), [](const RtpStream* a, const RtpStream* b) {
        return FirstPacketMicroseconds(*a) < FirstPacketMicroseconds(*b);
    });
    GapLimit ownGaps(settings.maxGapFrames, PacketsOf(direction));
    GapLimit& gaps = settings.sharedGaps != nullptr ? *settings.sharedGaps : ownGaps;
    std::int64_t shortenedBefore = gaps.shortenedGaps();
    std::int64_t leftOutBefore = gaps.framesLeftOut();

    CallTimeline call;
    call.source = direction.source;
    call.destination = direction.destination;
    std::optional<std::int64_t> start = settings.startMicroseconds;
    for (const RtpStream* stream : streams) {
        call.ssrcs.push_back(stream->key.ssrc);
        std::int64_t room = kMaxTimelineFrames - static_cast<std::int64_t>(call.frames.size());
        Timeline timeline = BuildTimeline(*stream, settings.payloadType, gaps, room);
        if (!start) {
            start = timeline.startMicroseconds;
        }
        // Packet times lie within 2^61 microseconds of 1970, so the difference is a number.
        std::int64_t offset = timeline.startMicroseconds - *start;
        std::int64_t place =
            std::max<std::int64_t>(0, (offset + kMicrosecondsPerFrame / 2) / kMicrosecondsPerFrame);
        std::int64_t wanted = place - static_cast<std::int64_t>(call.frames.size());
        std::int64_t filled = std::min(gaps.fill(wanted), room);
        if (call.frames.empty()) {
            call.leadingFrames = filled;
        }
        call.frames.insert(call.frames.end(), static_cast<std::size_t>(filled), std::nullopt);
        room -= filled;
        std::int64_t taken = std::min(room, static_cast<std::int64_t>(timeline.frames.size()));
        call.frames.insert(call.frames.end(), timeline.frames.begin(),
                           timeline.frames.begin() + taken);
        call.cutAtLimit = call.cutAtLimit || timeline.cutAtLimit ||
                          taken < static_cast<std::int64_t>(timeline.frames.size());
        Add(call.counts, timeline.counts);
    }
    call.shortenedGaps = gaps.shortenedGaps() - shortenedBefore;
    call.framesLeftOut = gaps.framesLeftOut() - leftOutBefore;
    ThrowIfAllDamaged(call, contents, settings.payloadType, name);
    AddWarnings(call, contents, gaps.maxGapFrames(), names);
    return call;
}

std::string CallSummary(const CallTimeline& call) {
    const TimelineCounts& counts = call.counts;
    std::string summary = "SSRC " + SsrcsText(call) + ", " + SequenceText(counts.sequence) + ", " +
                          Counted(counts.comfortNoiseFrames, "comfort-noise frame") + ", " +
                          Counted(counts.damagedPackets, "damaged packet");
    if (counts.timestampJumps > 0) {
        summary += ", " + Counted(counts.timestampJumps, "timestamp jump");
    }
    return summary;
}

void DecodeCall(const CallTimeline& call,
                const std::function<void(const Speech& speech, bool concealed)>& take) {
    Codec codec;
    for (const std::optional<Frame>& frame : call.frames) {
        take(frame ? codec.decode(*frame) : codec.decodeLost(), !frame);
    }
}

}  // namespace kt46va::capture
