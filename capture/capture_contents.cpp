#include "capture/capture_contents.h"

#include "capture/stream_summary.h"

namespace kt46va::capture {

namespace {

constexpr std::int64_t kMicrosecondsPerTick = 125;

// See ReadCaptureContents: packets of a stream without any time follow its RTP clock.
void PlaceUntimedPackets(RtpStream& stream, std::optional<std::int64_t> firstTime) {
    const StreamPacket& first = stream.packets.front();
    std::uint32_t firstTimestamp = first.timestamp;
    for (StreamPacket& packet : stream.packets) {
        if (packet.timed) {
            continue;
        }
        auto ticks = static_cast<std::int32_t>(packet.timestamp - firstTimestamp);
        packet.timeMicroseconds = firstTime.value_or(std::int64_t{ticks} * kMicrosecondsPerTick);
        packet.timed = true;
    }
}

}  // namespace

CaptureContents ReadCaptureContents(CaptureReader& reader, std::uint8_t keptPayloadType) {
    StreamTable table(keptPayloadType);
    CapturedRtp packet;
    while (reader.next(packet)) {
        table.add(packet);
    }
    CaptureContents contents;
    for (RtpStream& stream : table.takeStreams()) {
        PlaceUntimedPackets(stream, reader.firstTimeMicroseconds());
        if (HasPacketsInSequence(stream)) {
            contents.streams.push_back(std::move(stream));
        } else {
            contents.strayPackets += static_cast<std::int64_t>(stream.packets.size());
        }
    }
    contents.packets = reader.packetsRead();
    contents.snapLength = reader.snapLength();
    contents.cutShort = reader.cutShort();
    contents.stoppedAtOtherByteOrder = reader.stoppedAtOtherByteOrder();
    contents.fragments = reader.fragments();
    return contents;
}

std::optional<std::string> StopWarning(const CaptureContents& contents, const std::string& name) {
    if (contents.stoppedAtOtherByteOrder) {
        return name +
               ": the capture has a second section in the other byte order, which this "
               "reader cannot follow; read the " +
               Counted(contents.packets, "packet") + " before it";
    }
    if (!contents.cutShort.empty()) {
        return name + ": the capture is cut short inside a packet (" + contents.cutShort +
               "); read what came before";
    }
    return std::nullopt;
}

std::string NoStreamReason(const CaptureContents& contents) {
    std::string fragments;
    if (contents.fragments.unused > 0) {
        fragments =
            "; " + Counted(contents.fragments.unused, "IP fragment") + " made no whole datagram";
        if (contents.fragments.refused > 0) {
            fragments += " (" + Counted(contents.fragments.refused, "datagram") +
                         " refused for fragments that overlap or pass its end)";
        }
    }
    if (contents.strayPackets == 0) {
        return "holds no RTP packets among its " + Counted(contents.packets, "packet") + fragments;
    }
    return "holds no RTP stream among its " + Counted(contents.packets, "packet") + " (" +
           Counted(contents.strayPackets, "UDP packet") + " that pass for RTP have no " +
           std::to_string(kMinPacketsInSequence) + " packets in sequence)" + fragments;
}

}  // namespace kt46va::capture
