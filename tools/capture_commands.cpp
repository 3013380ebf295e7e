#include "capture_commands.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "capture_reader.h"
#include "capture_writer.h"
#include "output_file.h"
#include "rtp_streams.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr Range<int> kPayloadTypeRange{0, 127};
constexpr Range<int> kPortRange{1, 65535};
constexpr Range<int> kPacketRange{kMinPacketMilliseconds, kMaxPacketMilliseconds};
constexpr int kPacketStep = 10;
constexpr std::size_t kMagicBytes = 4;

// An integer option in a range, and a multiple of step; an unknown or bad value ends the parse
// with a message that says what the option takes.
void AddIntegerOption(CLI::App& parser, const char* name, Range<int> range,
                      std::optional<int>& value, int step = 1) {
    std::string option = name;
    parser
        .add_option_function<std::string>(
            name,
            [option, range, step, &value](const std::string& text) {
                int number = 0;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
                if (error != std::errc() || end != text.data() + text.size() ||
                    number < range.low || number > range.high || number % step != 0) {
                    throw CLI::ValidationError(
                        option + " takes " + (step > 1 ? "a multiple of 10" : "a number") +
                        " from " + RangeText(range) + ", not '" + text + "'");
                }
                value = number;
            })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// An SSRC in hexadecimal with 0x, as captures and 'kt46va streams' show it, or in decimal.
void AddSsrcOption(CLI::App& parser, std::optional<std::uint32_t>& value) {
    parser
        .add_option_function<std::string>(
            "--ssrc",
            [&value](const std::string& text) {
                bool hex = text.starts_with("0x") || text.starts_with("0X");
                const char* begin = text.data() + (hex ? 2 : 0);
                const char* end = text.data() + text.size();
                std::uint32_t number = 0;
                auto [stop, error] = std::from_chars(begin, end, number, hex ? 16 : 10);
                if (begin == end || error != std::errc() || stop != end) {
                    throw CLI::ValidationError("--ssrc takes a 32-bit number, such as 0x1a2b3c4d, "
                                               "not '" + text + "'");
                }
                value = number;
            })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::uint8_t G729PayloadType(const Options& options) {
    return static_cast<std::uint8_t>(options.capture.payloadType.value_or(kG729PayloadType));
}

std::string Counted(std::int64_t count, const std::string& singular) {
    return std::to_string(count) + " " + singular + (count == 1 ? "" : "s");
}

// The name of a file for messages, as the tool's errors show it.
std::string Named(const std::string& path, const std::string& reason) {
    return InputError(path, reason).what();
}

struct CaptureContents {
    StreamTable table;
    std::int64_t packets = 0;
};

CaptureContents ReadCapture(InputFile& input, std::span<const std::uint8_t> start,
                            std::uint8_t payloadType) {
    CaptureReader reader([&input](void* buffer, std::size_t count) {
        return input.read(buffer, count);
    }, start, input.path());
    CaptureContents contents{StreamTable(payloadType)};
    CapturedRtp packet;
    while (reader.next(packet)) {
        StopIfInterrupted();
        contents.table.add(packet);
    }
    contents.packets = reader.packetsRead();
    if (!reader.cutShort().empty()) {
        Warn(Named(input.path(), "the capture is cut short inside a packet (" +
                                     reader.cutShort() + "); read what came before"));
    }
    return contents;
}

std::string StreamNames(const std::vector<const RtpStream*>& streams) {
    std::string names;
    for (const RtpStream* stream : streams) {
        names += (names.empty() ? "" : ", ") + SsrcText(stream->key.ssrc) + " from " +
                 EndpointText(stream->key.source);
    }
    return names;
}

std::vector<const RtpStream*> ChooseStreams(const CaptureContents& contents,
                                            const Options& options) {
    const std::string& path = options.input;
    std::uint8_t payloadType = G729PayloadType(options);
    std::vector<const RtpStream*> g729;
    for (const RtpStream& stream : contents.table.streams()) {
        if (CarriesPayloadType(stream, payloadType)) {
            g729.push_back(&stream);
        }
    }
    std::size_t rtpStreams = contents.table.streams().size();
    if (rtpStreams == 0) {
        throw InputError(path, "holds no RTP packets among its " +
                                   Counted(contents.packets, "packet"));
    }
    if (g729.empty()) {
        throw InputError(path, "has no G.729 stream (payload type " +
                                   std::to_string(payloadType) + ") among its " +
                                   Counted(static_cast<std::int64_t>(rtpStreams), "RTP stream") +
                                   "; 'kt46va streams' lists them, and --payload-type names a "
                                   "dynamic payload type");
    }
    std::vector<const RtpStream*> chosen;
    for (const RtpStream* stream : g729) {
        if (!options.capture.ssrc || stream->key.ssrc == *options.capture.ssrc) {
            chosen.push_back(stream);
        }
    }
    if (chosen.empty()) {
        throw InputError(path, "has no G.729 stream with the SSRC " +
                                   SsrcText(*options.capture.ssrc) + "; its G.729 streams: " +
                                   StreamNames(g729));
    }
    if (chosen.size() > 1 && !options.capture.all) {
        throw InputError(path, "holds " + std::to_string(chosen.size()) + " G.729 streams (" +
                                   StreamNames(chosen) +
                                   "); choose one with --ssrc, or decode each into a file of "
                                   "its own with --all");
    }
    return chosen;
}

// OUT with the stream's SSRC before its extension: call.wav gives call-1a2b3c4d.wav, and a
// second stream of the same SSRC call-1a2b3c4d-2.wav.
std::string StreamOutputPath(const std::string& output, std::uint32_t ssrc, int repeat) {
    std::size_t nameStart = output.rfind('/') + 1;
    std::size_t dot = output.rfind('.');
    std::size_t insert = dot != std::string::npos && dot > nameStart ? dot : output.size();
    std::string tag = "-" + SsrcText(ssrc).substr(2);
    if (repeat > 1) {
        tag += "-" + std::to_string(repeat);
    }
    return output.substr(0, insert) + tag + output.substr(insert);
}

std::string TimelineSummary(const RtpStream& stream, const TimelineCounts& counts) {
    return "SSRC " + SsrcText(stream.key.ssrc) + ", " +
           Counted(counts.sequence.packets, "packet") + ", " +
           std::to_string(counts.sequence.lost) + " lost, " +
           std::to_string(counts.sequence.duplicated) + " duplicated, " +
           std::to_string(counts.sequence.reordered) + " reordered, " +
           Counted(counts.comfortNoiseFrames, "comfort-noise frame") + ", " +
           Counted(counts.damagedPackets, "damaged packet");
}

}  // namespace

void AddPayloadTypeOption(CLI::App& parser, CaptureOptions& options) {
    AddIntegerOption(parser, "--payload-type", kPayloadTypeRange, options.payloadType);
}

void AddStreamChoiceOptions(CLI::App& parser, CaptureOptions& options) {
    AddSsrcOption(parser, options.ssrc);
    AddFlag(parser, "--all", options.all);
    AddPayloadTypeOption(parser, options);
}

void AddCaptureWritingOptions(CLI::App& parser, CaptureOptions& options) {
    AddIntegerOption(parser, "--ptime", kPacketRange, options.packetMilliseconds, kPacketStep);
    AddIntegerOption(parser, "--src-port", kPortRange, options.sourcePort);
    AddIntegerOption(parser, "--dst-port", kPortRange, options.destinationPort);
}

std::string PayloadTypeHelp() {
    return "  --payload-type N the RTP payload type that carries G.729 (" +
           RangeText(kPayloadTypeRange) + "; default 18, its static type)\n";
}

std::string StreamChoiceHelp() {
    return "  --ssrc SSRC      decode the G.729 stream of this SSRC (0x1a2b3c4d or decimal)\n"
           "  --all            decode every G.729 stream, each into OUT with its SSRC added to\n"
           "                   the name (call.wav gives call-1a2b3c4d.wav)\n" +
           PayloadTypeHelp();
}

std::string CaptureWritingHelp() {
    return "  --ptime MS       milliseconds of speech per packet, a multiple of 10 from " +
           RangeText(kPacketRange) + "\n" +
           "                   (default 20)\n"
           "  --src-port N     the UDP source port (" + RangeText(kPortRange) +
           ", default 5004)\n"
           "  --dst-port N     the UDP destination port (" + RangeText(kPortRange) +
           ", default 5004)\n";
}

std::string StreamsHelp() {
    return "Usage: kt46va streams [options] CAPTURE\n"
           "\n"
           "Lists the RTP streams of a packet capture (pcap or pcapng, as tcpdump or Wireshark\n"
           "write them), one line each: SSRC, source and destination address and port, payload\n"
           "types, packets, lost, duplicated and reordered packets, and how long the stream\n"
           "lasts in the capture. 'kt46va decode CAPTURE OUT' decodes its G.729 streams.\n"
           "\n"
           "Options:\n" +
           PayloadTypeHelp();
}

void RunStreams(const Options& options, int standardOutput) {
    InputFile input(options.input);
    std::uint8_t start[kMagicBytes];
    std::size_t got = input.read(start, sizeof start);
    if (!IsCaptureMagic(std::span(start, got))) {
        throw InputError(options.input, "not a packet capture (pcap or pcapng)");
    }
    CaptureContents contents = ReadCapture(input, std::span(start, got), G729PayloadType(options));
    if (contents.table.streams().empty()) {
        Warn(Named(options.input, "holds no RTP packets among its " +
                                      Counted(contents.packets, "packet")));
    }
    OutputFile output("-", standardOutput);
    for (const RtpStream& stream : contents.table.streams()) {
        std::string line = DescribeStream(stream, G729PayloadType(options)) + "\n";
        output.write(line.data(), line.size());
    }
    output.commit();
}

bool WritesCapture(const Options& options) {
    return options.format == BitstreamFormat::pcap ||
           (!options.format && LowerCaseExtension(options.output) == ".pcap");
}

CaptureSettings CaptureSettingsFor(const Options& options, std::uint64_t seed) {
    CaptureSettings settings;
    settings.sourcePort =
        static_cast<std::uint16_t>(options.capture.sourcePort.value_or(kDefaultRtpPort));
    settings.destinationPort =
        static_cast<std::uint16_t>(options.capture.destinationPort.value_or(kDefaultRtpPort));
    settings.packetMilliseconds = options.capture.packetMilliseconds.value_or(20);
    settings.seed = seed;
    settings.startMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    return settings;
}

std::vector<StreamToDecode> ReadStreamsToDecode(InputFile& input,
                                                std::span<const std::uint8_t> start,
                                                const Options& options) {
    if (options.capture.all && options.output == "-") {
        throw OutputError(options.output,
                          "--all writes a file per stream; name a file for OUT instead");
    }
    CaptureContents contents = ReadCapture(input, start, G729PayloadType(options));
    std::vector<const RtpStream*> chosen = ChooseStreams(contents, options);
    std::vector<StreamToDecode> streams;
    for (const RtpStream* stream : chosen) {
        int repeat = 1;
        for (const StreamToDecode& earlier : streams) {
            repeat += earlier.ssrc == stream->key.ssrc;
        }
        StreamToDecode& decode = streams.emplace_back();
        decode.ssrc = stream->key.ssrc;
        decode.output = options.capture.all
                            ? StreamOutputPath(options.output, stream->key.ssrc, repeat)
                            : options.output;
        decode.timeline = BuildTimeline(*stream, G729PayloadType(options));
        decode.summary = TimelineSummary(*stream, decode.timeline.counts);
    }
    return streams;
}

}  // namespace kt46va::tool
