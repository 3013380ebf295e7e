#include "capture/capture_contents.h"

#include "capture/stream_summary.h"

namespace kt46va::capture {

CaptureContents ReadCaptureContents(CaptureReader& reader, std::uint8_t keptPayloadType) {
    StreamTable table(keptPayloadType);
    CapturedRtp packet;
    while (reader.next(packet)) {
        table.add(packet);
    }
    CaptureContents contents;
    for (RtpStream& stream : table.takeStreams()) {
        if (HasPacketsInSequence(stream)) {
            contents.streams.push_back(std::move(stream));
        } else {
            contents.strayPackets += static_cast<std::int64_t>(stream.packets.size());
        }
    }
    contents.packets = reader.packetsRead();
    contents.snapLength = reader.snapLength();
    contents.cutShort = reader.cutShort();
    return contents;
}

std::string NoStreamReason(const CaptureContents& contents) {
    if (contents.strayPackets == 0) {
        return "holds no RTP packets among its " + Counted(contents.packets, "packet");
    }
    return "holds no RTP stream among its " + Counted(contents.packets, "packet") + " (" +
           Counted(contents.strayPackets, "UDP packet") + " that pass for RTP have no " +
           std::to_string(kMinPacketsInSequence) + " packets in sequence)";
}

}  // namespace kt46va::capture
