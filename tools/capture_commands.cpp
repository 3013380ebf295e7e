#include "capture_commands.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>

#include "audio/frame_loss.h"
#include "audio_input.h"
#include "audio_output.h"
#include "capture/call_timeline.h"
#include "capture/capture_contents.h"
#include "capture/capture_reader.h"
#include "capture/capture_writer.h"
#include "capture/stream_choice.h"
#include "capture/stream_summary.h"
#include "kt46va32.hpp"
#include "output_file.h"
#include "progress.h"
#include "tool_codec.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr Range<int> kPayloadTypeRange{0, 127};
// The ports that the capture reader takes for RTP.
constexpr Range<int> kPortRange{1024, 65535};
constexpr Range<int> kPacketRange{capture::kMinPacketMilliseconds, capture::kMaxPacketMilliseconds};
constexpr int kPacketStep = 10;
// From a second to a day, the longest a timeline lasts.
constexpr Range<int> kMaxGapRange{
    1, static_cast<int>(capture::kMaxTimelineFrames / capture::kFramesPerSecond)};
constexpr std::size_t kCaptureMagicBytes = 4;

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
                    throw CLI::ValidationError(
                        "--ssrc takes a 32-bit number, such as 0x1a2b3c4d, "
                        "not '" +
                        text + "'");
                }
                value = number;
            })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The sender of the streams to decode, as 'kt46va streams' shows it.
void AddSourceOption(CLI::App& parser, std::optional<std::string>& value) {
    parser
        .add_option_function<std::string>(
            "--from",
            [&value](const std::string& text) {
                if (!capture::ParseEndpointFilter(text)) {
                    throw CLI::ValidationError(
                        "--from takes the sender's address, port or both, such as "
                        "192.0.2.10:16384, [2001:db8::1]:5004 or 16384, not '" +
                        text + "'");
                }
                value = text;
            })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A terminal or a socket cannot be looked at before it is read, so only --format pcap reads a
// capture from one.
bool StartsAsCapture(InputFile& input) {
    std::optional<std::vector<std::uint8_t>> start = input.peek(kCaptureMagicBytes);
    return start && capture::IsCaptureMagic(*start);
}

std::uint8_t G729PayloadType(const Options& options) {
    return static_cast<std::uint8_t>(
        options.capture.payloadType.value_or(capture::kG729PayloadType));
}

// The name of a file for messages, as the tool's errors show it.
std::string Named(const std::string& path, const std::string& reason) {
    return InputError(path, reason).what();
}

capture::CaptureContents ReadCapture(InputFile& input, std::uint8_t payloadType) {
    capture::CaptureReader reader(
        [&input](void* buffer, std::size_t count) { return input.read(buffer, count); }, {},
        InputName(input.path()));
    capture::CaptureContents contents = capture::ReadCaptureContents(reader, payloadType);
    if (std::optional<std::string> warning =
            capture::StopWarning(contents, InputName(input.path()))) {
        Warn(*warning);
    }
    return contents;
}

capture::StreamChoice StreamChoiceFor(const Options& options) {
    capture::StreamChoice choice;
    choice.payloadType = G729PayloadType(options);
    choice.ssrc = options.capture.ssrc;
    choice.all = options.capture.all;
    if (options.capture.source) {
        choice.source = capture::ParseEndpointFilter(*options.capture.source);
        choice.sourceText = *options.capture.source;
    }
    return choice;
}

// OUT with the stream's SSRC before its extension: call.wav gives call-1a2b3c4d.wav, and a
// second stream of the same SSRC call-1a2b3c4d-2.wav.
std::string StreamOutputPath(const std::string& output, std::uint32_t ssrc, int repeat) {
    std::size_t nameStart = output.rfind('/') + 1;
    std::size_t dot = output.rfind('.');
    std::size_t insert = dot != std::string::npos && dot > nameStart ? dot : output.size();
    std::string tag = "-" + capture::SsrcText(ssrc).substr(2);
    if (repeat > 1) {
        tag += "-" + std::to_string(repeat);
    }
    return output.substr(0, insert) + tag + output.substr(insert);
}

// One direction of a call, laid out for the decoder, and where its speech goes.
struct StreamToDecode {
    std::string output;
    capture::CallTimeline call;
};

// The directions of the call that the options choose, and how many --all skipped as too short
// to be calls.
struct StreamsToDecode {
    std::vector<StreamToDecode> streams;
    std::int64_t skipped = 0;
};

// The directions of the call that the options choose: the only one, the one of --ssrc and
// --from, or all with --all, each then from the call's first packet on, all within one gap
// allowance. Every timeline is built before anything is written, so that a direction with
// nothing to decode fails the command before any file is made.
StreamsToDecode ReadStreamsToDecode(InputFile& input, const Options& options) {
    if (options.capture.all && options.output == "-") {
        throw OutputError(options.output,
                          "--all writes a file per stream; name a file for OUT instead");
    }
    capture::StreamChoice choice = StreamChoiceFor(options);
    if (std::optional<std::string> warning = capture::OtherCodecWarning(choice)) {
        Warn(*warning);
    }
    capture::CaptureContents contents = ReadCapture(input, G729PayloadType(options));
    std::string name = InputName(options.input);
    StreamsToDecode result;
    std::vector<capture::CallDirection> directions =
        capture::ChooseDirections(contents, choice, name);
    capture::CallTimelineSettings settings;
    settings.payloadType = G729PayloadType(options);
    if (options.capture.maxGapSeconds) {
        settings.maxGapFrames =
            std::int64_t{*options.capture.maxGapSeconds} * capture::kFramesPerSecond;
    }
    std::optional<capture::GapLimit> runGaps;
    if (options.capture.all) {
        directions = capture::CallDirections(std::move(directions), result.skipped, name);
        settings.startMicroseconds = capture::FirstPacketMicroseconds(directions);
        runGaps = capture::RunGapLimit(directions, settings.maxGapFrames);
        settings.sharedGaps = &*runGaps;
    }
    std::unordered_map<std::uint32_t, int> filesOfSsrc;
    for (const capture::CallDirection& direction : directions) {
        StreamToDecode& decode = result.streams.emplace_back();
        decode.call = capture::BuildCallTimeline(direction, contents, settings, name);
        std::uint32_t ssrc = decode.call.ssrcs.front();
        decode.output = options.capture.all
                            ? StreamOutputPath(options.output, ssrc, ++filesOfSsrc[ssrc])
                            : options.output;
        for (const std::string& warning : decode.call.warnings) {
            Warn(Named(options.input, warning));
        }
    }
    return result;
}

// How the capture writer sets up the stream for the options: the first packet is timed now.
capture::CaptureSettings CaptureSettingsFor(const Options& options, std::uint64_t seed) {
    capture::CaptureSettings settings;
    settings.sourcePort =
        static_cast<std::uint16_t>(options.capture.sourcePort.value_or(capture::kDefaultRtpPort));
    settings.destinationPort = static_cast<std::uint16_t>(
        options.capture.destinationPort.value_or(capture::kDefaultRtpPort));
    settings.packetMilliseconds = options.capture.packetMilliseconds.value_or(20);
    settings.seed = seed;
    settings.startMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    return settings;
}

}  // namespace

void AddPayloadTypeOption(CLI::App& parser, CaptureOptions& options) {
    AddIntegerOption(parser, "--payload-type", kPayloadTypeRange, options.payloadType);
}

void AddStreamChoiceOptions(CLI::App& parser, CaptureOptions& options) {
    AddSsrcOption(parser, options.ssrc);
    AddSourceOption(parser, options.source);
    AddFlag(parser, "--all", options.all);
    AddPayloadTypeOption(parser, options);
    AddIntegerOption(parser, "--max-gap", kMaxGapRange, options.maxGapSeconds);
}

void AddCaptureWritingOptions(CLI::App& parser, CaptureOptions& options) {
    AddIntegerOption(parser, "--ptime", kPacketRange, options.packetMilliseconds, kPacketStep);
    AddIntegerOption(parser, "--src-port", kPortRange, options.sourcePort);
    AddIntegerOption(parser, "--dst-port", kPortRange, options.destinationPort);
}

std::string PayloadTypeHelp() {
    return "  --payload-type N the RTP payload type that carries G.729 (" +
           RangeText(kPayloadTypeRange) + ";\n" +
           "                   default 18, its static type)\n";
}

std::string StreamChoiceHelp() {
    return "  --ssrc SSRC      decode the G.729 streams of this SSRC (0x1a2b3c4d or decimal)\n"
           "  --from SENDER    decode the G.729 streams sent from this address, port or both\n"
           "                   (192.0.2.10:16384, [2001:db8::1]:5004, 16384), as for an SSRC\n"
           "                   that 'kt46va streams' shows on several address pairs\n"
           "  --all            decode each direction of the call (a sender and a receiver)\n"
           "                   into OUT with its first SSRC added to the name (call.wav gives\n"
           "                   call-1a2b3c4d.wav); every file starts at the call's first packet\n" +
           PayloadTypeHelp() +
           "  --max-gap S      fill no gap between packets with more than S seconds of\n"
           "                   concealment (" +
           RangeText(kMaxGapRange) + ", default 60)\n";
}

std::string CaptureWritingHelp() {
    return "  --ptime MS       milliseconds of speech per packet, a multiple of 10 from " +
           RangeText(kPacketRange) + "\n" +
           "                   (default 20)\n"
           "  --src-port N     the UDP source port (" +
           RangeText(kPortRange) +
           ", default 5004)\n"
           "  --dst-port N     the UDP destination port (" +
           RangeText(kPortRange) + ", default 5004)\n";
}

std::string StreamsHelp() {
    return "Usage: kt46va streams [options] CAPTURE\n"
           "\n"
           "Lists the RTP streams of a packet capture (pcap or pcapng, as tcpdump or Wireshark\n"
           "write them), one line each: SSRC, source and destination address and port, payload\n"
           "types, packets, lost, duplicated and reordered packets, and how long the stream\n"
           "lasts along its RTP clock, with its timestamp jumps and damaged packets where\n"
           "there are any. 'kt46va decode CAPTURE OUT' decodes its G.729 streams. UDP to or\n"
           "from a port below 1024 (DNS and the other system services) is never taken for RTP,\n"
           "and packets that pass for RTP are a stream only with 3 packets in sequence.\n"
           "\n"
           "Options:\n" +
           PayloadTypeHelp();
}

void RunStreams(const Options& options, int standardOutput) {
    InputFile input(options.input);
    // What cannot be looked at first is left to libpcap to judge.
    std::optional<std::vector<std::uint8_t>> start = input.peek(kCaptureMagicBytes);
    if (start && !capture::IsCaptureMagic(*start)) {
        throw InputError(options.input, "not a packet capture (pcap or pcapng)");
    }
    capture::CaptureContents contents = ReadCapture(input, G729PayloadType(options));
    if (contents.streams.empty()) {
        Warn(Named(options.input, capture::NoStreamReason(contents)));
    }
    OutputFile output("-", standardOutput, OutputKind::text);
    for (const capture::RtpStream& stream : contents.streams) {
        std::uint8_t payloadType = G729PayloadType(options);
        std::string line =
            capture::DescribeStream(capture::SummarizeStream(stream, payloadType), payloadType) +
            "\n";
        output.write(line.data(), line.size());
    }
    output.commit();
}

bool WritesCapture(const Options& options) {
    return options.format == formats::BitstreamFormat::pcap ||
           (!options.format && LowerCaseExtension(options.output) == ".pcap");
}

bool ReadsCapture(const Options& options, InputFile& input) {
    return options.format == formats::BitstreamFormat::pcap ||
           (!options.format && StartsAsCapture(input));
}

void WarnOfCaptureOptions(const Options& options) {
    const CaptureOptions& capture = options.capture;
    for (auto [given, name] :
         {std::pair{capture.ssrc.has_value(), "--ssrc"}, std::pair{capture.all, "--all"},
          std::pair{capture.payloadType.has_value(), "--payload-type"},
          std::pair{capture.source.has_value(), "--from"},
          std::pair{capture.maxGapSeconds.has_value(), "--max-gap"},
          std::pair{capture.packetMilliseconds.has_value(), "--ptime"},
          std::pair{capture.sourcePort.has_value(), "--src-port"},
          std::pair{capture.destinationPort.has_value(), "--dst-port"}}) {
        if (given) {
            Warn(std::string(name) + " has no effect without a packet capture");
        }
    }
}

void EncodeToCapture(const Options& options, int standardOutput, const char* verb) {
    if (options.rate != audio::kCodecRate) {
        Warn("--rate has no effect when OUT is a capture");
    }
    if (options.concealment != KT46VAX_CONCEALMENT_STANDARD) {
        Warn("--concealment has no effect when OUT is a capture");
    }
    CheckDistinctFiles(options.input, options.output);
    InputFile input(options.input);
    std::unique_ptr<AudioInput> audio = OpenAudioInput(input, options.raw);
    OutputFile output(options.output, standardOutput);
    std::random_device entropy;
    std::uint64_t seed = options.seed.value_or(std::uint64_t{entropy()} << 32 | entropy());
    audio::FrameLoss loss(options.lossPercent, options.burst, seed);
    std::function<bool()> losePacket;
    if (options.lossPercent > 0.0) {
        losePacket = [&loss] { return loss.nextFrameLost(); };
    }
    capture::CaptureWriter writer(CaptureSettingsFor(options, seed), losePacket);

    Encoder encoder(options.level);
    std::int64_t samples = audio->expectedSamples();
    // Only a roundtrip with losses loses frames on the way into the capture.
    Progress progress(verb, samples < 0 ? -1 : (samples + frameSamples - 1) / frameSamples,
                      options.quiet, options.lossPercent > 0.0);
    std::vector<std::uint8_t> bytes;
    writer.appendFileHeader(bytes);
    Speech speech;
    while (audio->readFrame(speech) > 0) {
        bool lost = writer.addFrame(encoder.encode(speech), bytes);
        output.write(bytes.data(), bytes.size());
        bytes.clear();
        progress.frameDone(lost);
    }
    if (progress.frames() == 0) {
        throw InputError(options.input, "holds no audio samples");
    }
    writer.finish(bytes);
    output.write(bytes.data(), bytes.size());
    output.commit();
    std::string note = CodingNote(options.level, KT46VAX_CONCEALMENT_STANDARD);
    note += (note.empty() ? "SSRC " : ", SSRC ") + capture::SsrcText(writer.ssrc()) + ", " +
                       capture::Counted(writer.packetsWritten(), "packet") + " written";
    if (options.lossPercent > 0.0) {
        note += ", " + capture::Counted(writer.packetsLost(), "packet") + " lost";
    }
    if (options.seed || options.lossPercent > 0.0) {
        note += ", seed " + std::to_string(seed);
    }
    progress.finish(note);
}

void DecodeCapture(const Options& options, InputFile& input, int standardOutput) {
    StreamsToDecode toDecode = ReadStreamsToDecode(input, options);
    for (const StreamToDecode& stream : toDecode.streams) {
        CheckDistinctFiles(options.input, stream.output);
        OutputFile output(stream.output, standardOutput);
        std::unique_ptr<AudioOutput> audio =
            OpenAudioOutput(output, options.raw, options.rate,
                            static_cast<std::int64_t>(stream.call.frames.size() * frameSamples));
        Progress progress("decoded", static_cast<std::int64_t>(stream.call.frames.size()),
                          options.quiet);
        Receiver receiver(options.concealment);
        Speech speech;
        for (const std::optional<Frame>& frame : stream.call.frames) {
            if (receiver.push(frame ? &*frame : nullptr, speech)) {
                audio->write(speech);
            }
            progress.frameDone(!frame);
        }
        while (receiver.flush(speech)) {
            audio->write(speech);
        }
        audio->finish();
        output.commit();
        std::string summary = capture::CallSummary(stream.call);
        if (&stream == &toDecode.streams.back() && toDecode.skipped > 0) {
            summary += "; " + capture::Counted(toDecode.skipped, "direction") + " of fewer than " +
                       std::to_string(capture::kMinCallPackets) +
                       " packets skipped, too short to be calls";
        }
        std::string note = CodingNote(KT46VAX_LEVEL_STANDARD, options.concealment);
        progress.finish((note.empty() ? "" : note + ", ") + summary);
    }
}

std::string EncodeCaptureHelp() {
    return "\n"
           "With OUT ending in .pcap, or --format pcap, OUT is a packet capture of the call as "
           "one\n"
           "RTP stream (payload type 18) from 127.0.0.1 to 127.0.0.1 over UDP, its packets timed\n"
           "at the pace of real time from now on:\n" +
           CaptureWritingHelp() +
           "  --seed N         fix the stream's SSRC, first sequence number and timestamp\n"
           "                   (" +
           RangeText(kSeedRange) + ")\n";
}

std::string DecodeCaptureHelp() {
    return "\n"
           "IN may also be a packet capture (pcap or pcapng, as tcpdump or Wireshark write them),\n"
           "recognised by its first bytes: its G.729 stream is decoded along its RTP timestamps,\n"
           "so OUT lasts as long as the call, and what is missing (lost packets, silence, comfort\n"
           "noise, damaged packets) is concealed. 'kt46va streams IN' lists its streams.\n"
           "A leap of the RTP timestamps that the capture's times do not bear out is a restart\n"
           "of the sender's clock (a timestamp jump), not lost speech, and no gap is filled\n"
           "beyond --max-gap.\n" +
           StreamChoiceHelp();
}

std::string RoundtripCaptureHelp() {
    return "\n"
           "With OUT ending in .pcap, or --format pcap, OUT is the capture that 'kt46va encode'\n"
           "writes, with the lost packets missing: --loss and --burst lose whole packets, and\n"
           "--seed also fixes the stream's SSRC, first sequence number and timestamp.\n" +
           CaptureWritingHelp() + "  --format pcap    write OUT as a capture whatever its name\n";
}

}  // namespace kt46va::tool
