// Coverage-guided fuzzing of the capture reader with the whole timeline behind it: the input
// is a pcap or pcapng file, read as 'kt46va streams' and 'kt46va decode --all' read one. Each
// stream is summarised and each direction of the call laid out as the decoder would take it;
// the output of the whole run must stay in proportion to the capture (its frames' bytes plus
// the gap allowance of all its packets), and every duration must be a number of seconds.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/call_timeline.h"
#include "capture/capture_contents.h"
#include "capture/capture_reader.h"
#include "capture/gap_limit.h"
#include "capture/stream_choice.h"
#include "capture/stream_summary.h"
#include "formats/format_error.h"

using namespace kt46va::capture;

namespace {

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

// The frames that decoding every direction may reach: a frame for every 10 bytes of payload
// and one more for each packet (a comfort-noise or damaged one), and what the gap allowance of
// the whole run lets fill the rest.
std::int64_t FrameBound(const std::vector<CallDirection>& directions) {
    std::int64_t frames = 0;
    std::int64_t packets = 0;
    for (const CallDirection& direction : directions) {
        for (const RtpStream* stream : direction.streams) {
            for (const StreamPacket& packet : stream->packets) {
                frames += static_cast<std::int64_t>(packet.payload.size() / 10) + 1;
                ++packets;
            }
        }
    }
    return frames + kDefaultMaxGapFrames + packets * (kDefaultMaxGapFrames / kPacketsPerGapLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::size_t position = 0;
    try {
        CaptureReader reader(
            [&](void* buffer, std::size_t count) {
                std::size_t n = std::min(count, size - position);
                std::memcpy(buffer, data + position, n);
                position += n;
                return n;
            },
            {}, "fuzz.pcap");
        CaptureContents contents = ReadCaptureContents(reader, kG729PayloadType);
        for (const RtpStream& stream : contents.streams) {
            Check(HasPacketsInSequence(stream), "a listed stream has packets in sequence");
            StreamSummary summary = SummarizeStream(stream, kG729PayloadType);
            Check(std::isfinite(summary.seconds) && summary.seconds >= 0.0, "a duration");
            Check(!DescribeStream(summary, kG729PayloadType).empty(), "a description");
        }
        Check(!StopWarning(contents, "fuzz.pcap").value_or("-").empty(), "a warning");
        Check(contents.fragments.unused >= 0 &&
                  contents.fragments.unused <= contents.fragments.fragments,
              "fragments counted");
        StreamChoice all;
        all.all = true;
        std::int64_t skipped = 0;
        std::vector<CallDirection> directions =
            CallDirections(ChooseDirections(contents, all, "fuzz.pcap"), skipped, "fuzz.pcap");
        CallTimelineSettings settings;
        settings.startMicroseconds = FirstPacketMicroseconds(directions);
        GapLimit gaps = RunGapLimit(directions, settings.maxGapFrames);
        settings.sharedGaps = &gaps;
        std::int64_t total = 0;
        for (const CallDirection& direction : directions) {
            Check(PacketsOf(direction) >= kMinCallPackets, "short directions skipped");
            CallTimeline call = BuildCallTimeline(direction, contents, settings, "fuzz.pcap");
            auto frames = static_cast<std::int64_t>(call.frames.size());
            Check(frames <= kMaxTimelineFrames, "at most a day");
            Check(!CallSummary(call).empty(), "a summary");
            total += frames;
        }
        Check(total <= FrameBound(directions), "the run's output in proportion to the capture");
    } catch (const kt46va::formats::FormatError&) {
        // Refused with a message, as the tool refuses it.
    }
    return 0;
}
