#include "capture_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arguments.h"
#include "codec_warnings.h"
#include "capture/call_timeline.h"
#include "capture/capture_contents.h"
#include "capture/capture_reader.h"
#include "capture/stream_choice.h"
#include "capture/stream_summary.h"
#include "formats/format_error.h"

namespace py = pybind11;

namespace kt46va::python {

namespace {

// A day, the longest a timeline lasts.
constexpr double kLongestGapSeconds = capture::kMaxTimelineFrames / capture::kFramesPerSecond;
constexpr std::uint64_t kLargestSsrc = 0xFFFFFFFF;

// How messages of the capture library name this module's choices.
constexpr capture::ChoiceNames kKeywordNames{"ssrc=", "source='ADDRESS:PORT'", nullptr,
                                             "max_gap=", "payload_type=", "capture_streams()"};

// Where a capture comes from: a file, by its name, or bytes held in memory.
struct CaptureInput {
    std::string name;                       // for messages: the file's name, or "data"
    std::optional<ByteArgument> bytes;      // the capture's bytes, when given so
};

CaptureInput RequireCaptureInput(py::handle value) {
    if (PyObject_CheckBuffer(value.ptr())) {
        return {"data", std::optional<ByteArgument>(std::in_place, value, "data")};
    }
    try {
        return {py::str(py::module_::import("os").attr("fsdecode")(value)), std::nullopt};
    } catch (py::error_already_set&) {
        throw py::type_error(
            "path: expected a file name (str, bytes or os.PathLike) or the bytes of a capture "
            "(bytearray, memoryview), got " +
            TypeName(value));
    }
}

// An integer from low to high; bool is refused, as it would read as 0 or 1.
std::int64_t RequireInteger(py::handle value, const char* name, std::int64_t low, std::int64_t high,
                            const char* expected) {
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(name) + ": expected " + expected + ", got " +
                             TypeName(value));
    }
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || number < low || number > high) {
        throw py::value_error(std::string(name) + ": expected " + expected + ", got " +
                              std::string(py::str(value)));
    }
    return number;
}

std::uint8_t RequirePayloadType(py::handle value) {
    return static_cast<std::uint8_t>(
        RequireInteger(value, "payload_type", 0, 127, "an RTP payload type from 0 to 127"));
}

// A file read for libpcap, closed when done.
struct OpenedFile {
    explicit OpenedFile(const std::string& path) : file(std::fopen(path.c_str(), "rb")) {
        if (file == nullptr) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
    }
    ~OpenedFile() { std::fclose(file); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    std::FILE* file;
};

// Reads the whole capture without the interpreter lock; a capture that is not one raises
// ValueError with the tool's message, an empty one that it is empty, and one cut short warns as
// the tool does.
capture::CaptureContents ReadContents(const CaptureInput& input, std::uint8_t payloadType) {
    const std::string& path = input.name;
    std::optional<OpenedFile> opened;
    std::span<const std::uint8_t> held;
    if (input.bytes) {
        held = input.bytes->bytes();
    } else {
        opened.emplace(path);
    }
    std::size_t position = 0;
    capture::CaptureReader::Source source = [&](void* buffer, std::size_t count) {
        if (opened) {
            return std::fread(buffer, 1, count, opened->file);
        }
        std::size_t taken = std::min(count, held.size() - position);
        std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(position), taken,
                    static_cast<std::uint8_t*>(buffer));
        position += taken;
        return taken;
    };
    std::uint8_t first = 0;
    if (source(&first, 1) == 0) {
        throw py::value_error(path + ": is empty: it holds no frames");
    }
    std::string failure;
    std::optional<capture::CaptureContents> contents;
    {
        py::gil_scoped_release unlocked;
        try {
            capture::CaptureReader reader(source, std::span(&first, 1), path);
            contents = capture::ReadCaptureContents(reader, payloadType);
        } catch (const formats::FormatError& error) {
            failure = error.what();
        }
    }
    if (!contents) {
        throw py::value_error(failure);
    }
    if (!contents->cutShort.empty()) {
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     (path + ": the capture is cut short inside a packet (" + contents->cutShort +
                      "); read what came before")
                         .c_str(),
                     1);
    }
    return std::move(*contents);
}

py::dict StreamRecord(const capture::StreamSummary& summary, std::uint8_t payloadType) {
    py::dict record;
    record["ssrc"] = summary.key.ssrc;
    record["source"] = capture::EndpointText(summary.key.source);
    record["destination"] = capture::EndpointText(summary.key.destination);
    record["payload_types"] = summary.payloadTypes;
    record["g729"] = summary.g729;
    record["packets"] = summary.sequence.packets;
    record["lost"] = summary.sequence.lost;
    record["duplicated"] = summary.sequence.duplicated;
    record["reordered"] = summary.sequence.reordered;
    record["timestamp_jumps"] = summary.timestampJumps;
    record["damaged_packets"] = summary.damagedPackets;
    record["shortened_gaps"] = summary.shortenedGaps;
    record["duration"] = summary.seconds;
    record["description"] = capture::DescribeStream(summary, payloadType);
    return record;
}

py::list CaptureStreams(py::handle path, py::handle payloadTypeValue) {
    CaptureInput input = RequireCaptureInput(path);
    std::uint8_t payloadType = RequirePayloadType(payloadTypeValue);
    capture::CaptureContents contents = ReadContents(input, payloadType);
    std::vector<capture::StreamSummary> summaries;
    {
        py::gil_scoped_release unlocked;
        for (const capture::RtpStream& stream : contents.streams) {
            summaries.push_back(capture::SummarizeStream(stream, payloadType));
        }
    }
    py::list records;
    for (const capture::StreamSummary& summary : summaries) {
        records.append(StreamRecord(summary, payloadType));
    }
    return records;
}

// An SSRC as an integer, or as the tool and capture_streams' descriptions print it: '0x5e1f0a37'.
std::uint32_t RequireSsrc(py::handle value) {
    constexpr const char* kExpected = "None, a 32-bit SSRC or its hex text such as '0x5e1f0a37'";
    if (!PyUnicode_Check(value.ptr())) {
        return static_cast<std::uint32_t>(
            RequireInteger(value, "ssrc", 0, kLargestSsrc, kExpected));
    }
    std::string text = py::str(value);
    bool hex = text.size() > 2 && text.size() <= 10 && text[0] == '0' &&
               (text[1] == 'x' || text[1] == 'X') &&
               text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    if (!hex) {
        throw py::value_error(std::string("ssrc: expected ") + kExpected + ", got " +
                              std::string(py::repr(value)));
    }
    return static_cast<std::uint32_t>(std::stoul(text.substr(2), nullptr, 16));
}

capture::StreamChoice RequireChoice(py::handle ssrc, py::handle payloadType, py::handle source) {
    capture::StreamChoice choice;
    choice.payloadType = RequirePayloadType(payloadType);
    if (!ssrc.is_none()) {
        choice.ssrc = RequireSsrc(ssrc);
    }
    if (!source.is_none()) {
        if (!py::isinstance<py::str>(source)) {
            throw py::type_error(
                "source: expected None or the sender's address, port or both "
                "as a str, got " +
                TypeName(source));
        }
        choice.sourceText = py::str(source);
        choice.source = capture::ParseEndpointFilter(choice.sourceText);
        if (!choice.source) {
            throw py::value_error(
                "source: expected the sender's address, port or both, such as "
                "'192.0.2.10:16384', '[2001:db8::1]:5004' or '16384', got '" +
                choice.sourceText + "'");
        }
    }
    return choice;
}

std::int64_t RequireMaxGapFrames(py::handle value) {
    double seconds = RequireNumber(value, "max_gap", "a number of seconds");
    if (!(seconds >= 1.0 && seconds <= kLongestGapSeconds)) {
        throw py::value_error("max_gap: expected 1 to 86400 seconds, got " +
                              std::string(py::str(value)));
    }
    return static_cast<std::int64_t>(std::lround(seconds * capture::kFramesPerSecond));
}

py::dict CallCounts(const capture::CallTimeline& call) {
    const capture::TimelineCounts& counts = call.counts;
    std::int64_t concealed = 0;
    for (const std::optional<Frame>& frame : call.frames) {
        concealed += !frame;
    }
    py::dict record;
    record["ssrcs"] = call.ssrcs;
    record["source"] = capture::EndpointText(call.source);
    record["destination"] = capture::EndpointText(call.destination);
    record["frames"] = call.frames.size();
    record["concealed_frames"] = concealed;
    record["packets"] = counts.sequence.packets;
    record["lost"] = counts.sequence.lost;
    record["duplicated"] = counts.sequence.duplicated;
    record["reordered"] = counts.sequence.reordered;
    record["comfort_noise_frames"] = counts.comfortNoiseFrames;
    record["damaged_packets"] = counts.damagedPackets;
    record["timestamp_jumps"] = counts.timestampJumps;
    record["shortened_gaps"] = call.shortenedGaps;
    record["summary"] = capture::CallSummary(call);
    return record;
}

// The call's frames through a receiver with the given concealment; out receives 80 samples for
// each frame.
void DecodeCallFrames(const capture::CallTimeline& call, std::int32_t concealment,
                      CodecMessages& messages, std::int16_t* out) {
    FrameReceiver receiver(concealment, messages);
    std::size_t produced = 0;
    auto next = [&] { return std::span(out + produced * frameSamples, frameSamples); };
    for (const std::optional<Frame>& frame : call.frames) {
        produced += receiver.push(frame ? frame->data() : nullptr, next());
    }
    while (produced < call.frames.size() && receiver.finish(next())) {
        ++produced;
    }
}

py::tuple DecodeCapture(py::handle path, py::handle ssrc, py::handle payloadType, py::handle source,
                        py::handle maxGap, py::handle concealmentName) {
    CaptureInput input = RequireCaptureInput(path);
    const std::string& name = input.name;
    capture::StreamChoice choice = RequireChoice(ssrc, payloadType, source);
    std::int32_t concealment = RequireConcealment(concealmentName);
    capture::CallTimelineSettings settings;
    settings.payloadType = choice.payloadType;
    settings.maxGapFrames = RequireMaxGapFrames(maxGap);
    if (std::optional<std::string> warning = capture::OtherCodecWarning(choice, kKeywordNames)) {
        PyErr_WarnEx(PyExc_RuntimeWarning, warning->c_str(), 1);
    }
    capture::CaptureContents contents = ReadContents(input, choice.payloadType);
    std::optional<capture::CallTimeline> call;
    std::string failure;
    {
        py::gil_scoped_release unlocked;
        try {
            std::vector<capture::CallDirection> directions =
                capture::ChooseDirections(contents, choice, name, kKeywordNames);
            call = capture::BuildCallTimeline(directions.front(), contents, settings, name,
                                              kKeywordNames);
        } catch (const formats::FormatError& error) {
            failure = error.what();
        }
    }
    if (!call) {
        throw py::value_error(failure);
    }
    for (const std::string& warning : call->warnings) {
        PyErr_WarnEx(PyExc_RuntimeWarning, (name + ": " + warning).c_str(), 1);
    }
    py::array_t<std::int16_t> samples(static_cast<py::ssize_t>(call->frames.size() * frameSamples));
    CodecMessages messages;
    {
        py::gil_scoped_release unlocked;
        DecodeCallFrames(*call, concealment, messages, samples.mutable_data());
    }
    WarnOfCodecMessages(messages.take());
    return py::make_tuple(samples, CallCounts(*call));
}

}  // namespace

void RegisterCaptureFunctions(py::module_& module) {
    module.def("capture_streams", &CaptureStreams, py::arg("path"), py::arg("payload_type") = 18,
               R"(capture_streams(path: str | os.PathLike | bytes, payload_type: int = 18) -> list[dict]

Lists the RTP streams of a packet capture (pcap or pcapng), as 'kt46va streams' does.

path: the capture's file name, or its bytes (bytes-like).
payload_type: the RTP payload type that carries G.729 (18, its static type, unless the
    call negotiated a dynamic one).
Returns one dict per stream, in the order in which the streams begin: ssrc, source and
destination ("192.0.2.10:16384"), payload_types, g729 (whether one of them is
payload_type), packets, lost, duplicated, reordered, timestamp_jumps, damaged_packets,
shortened_gaps (longer than the default gap limit), duration (seconds, along the RTP clock for a G.729 stream) and description (the line
'kt46va streams' prints). UDP that passes for RTP without 3 packets in sequence is no
stream.
Raises OSError for a file that cannot be opened and ValueError for one that is empty or
not a capture libpcap reads.)");

    module.def(
        "decode_capture", &DecodeCapture, py::arg("path"), py::arg("ssrc") = py::none(),
        py::arg("payload_type") = 18, py::arg("source") = py::none(), py::arg("max_gap") = 60,
        py::arg("concealment") = "standard",
        R"(decode_capture(path: str | os.PathLike | bytes, ssrc: int | str | None = None, payload_type: int = 18, source: str | None = None, max_gap: float = 60, *, concealment: str = "standard") -> tuple[numpy.ndarray, dict]

Decodes one direction of a call in a packet capture, as 'kt46va decode' does.

path: the capture's file name (pcap or pcapng), or its bytes (bytes-like).
ssrc: None, or the SSRC of the streams to decode: an integer, or its hex text as
    capture_streams' description and 'kt46va streams' print it ('0x5e1f0a37').
payload_type: the RTP payload type that carries G.729.
source: None, or the sender's address, port or both ('192.0.2.10:16384', '16384'), which
    chooses among the directions, as for an SSRC on several address pairs.
max_gap: the most seconds of concealment that fill one gap between packets (1 to 86400).
concealment: how lost frames are concealed: "standard" (the default, as G.729
    decoders conceal them) or "enhanced" (recovers sooner after a loss). The samples are
    aligned with the call either way.
The direction's streams (one for each SSRC its sender used) are laid out along their RTP
timestamps from the first packet on; lost, damaged and comfort-noise frames and the gaps
of silence are concealed.
Returns (samples, counts): int16 samples at 8000 Hz, and a dict with ssrcs, source,
destination, frames, concealed_frames, packets, lost, duplicated, reordered,
comfort_noise_frames, damaged_packets, timestamp_jumps, shortened_gaps and summary (the
counts as the tool's summary line gives them). What the tool warns of is a RuntimeWarning.
Raises OSError for a file that cannot be opened, and ValueError for one that is empty, is
not a capture, holds no G.729 stream to choose, or several without a choice.)");
}

}  // namespace kt46va::python
