// kt46va: encodes audio files into G.729 Annex A bitstreams, decodes them, and codes audio
// through a lossy channel and back for listening.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_input.h"
#include "audio_output.h"
#include "bitstream.h"
#include "frame_loss.h"
#include "input_file.h"
#include "kt46va32.hpp"
#include "output_file.h"
#include "pcm.h"
#include "progress.h"
#include "tool_error.h"

using namespace kt46va;
using namespace kt46va::tool;

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;
constexpr std::int64_t kFrameSamples = frameSamples;
// The decoded speech lags the input by the encoder's look-ahead.
constexpr std::int64_t kCodecDelaySamples = 40;

enum OptionFlag : unsigned {
    kRawOption = 1,
    kFormatOption = 2,
    kRateOption = 4,
    kLossOption = 8,
    kBurstOption = 16,
    kSeedOption = 32,
};

struct Options {
    bool raw = false;
    std::optional<BitstreamFormat> format;
    int rate = kCodecRate;
    double lossPercent = 0.0;
    bool burst = false;
    std::optional<std::uint64_t> seed;
    bool quiet = false;
    std::string input;
    std::string output;
};

struct Command {
    const char* name;
    const char* summary;
    const char* help;
    unsigned options;
    void (*run)(const Options& options, int standardOutput);
};

// Thrown for a command line that cannot be run; the message is printed with a hint to --help.
struct UsageError {
    std::string message;
};

std::int64_t FramesFor(std::int64_t samples) {
    return samples < 0 ? -1 : (samples + kFrameSamples - 1) / kFrameSamples;
}

void RunEncode(const Options& options, int standardOutput) {
    CheckDistinctFiles(options.input, options.output);
    InputFile input(options.input);
    std::unique_ptr<AudioInput> audio = OpenAudioInput(input, options.raw);
    OutputFile output(options.output, standardOutput);
    bool g192Name = options.output.ends_with(".g192");
    BitstreamFormat format =
        options.format.value_or(g192Name ? BitstreamFormat::g192 : BitstreamFormat::g729);

    Codec codec;
    Progress progress("encoded", FramesFor(audio->expectedSamples()), options.quiet);
    Speech speech;
    std::vector<std::uint8_t> bytes;
    while (audio->readFrame(speech) > 0) {
        StopIfInterrupted();
        bytes.clear();
        AppendFrame(codec.encode(speech), format, bytes);
        output.write(bytes.data(), bytes.size());
        progress.frameDone();
    }
    if (progress.frames() == 0) {
        throw InputError(options.input, "holds no audio samples");
    }
    output.commit();
    progress.finish();
}

void RunDecode(const Options& options, int standardOutput) {
    CheckDistinctFiles(options.input, options.output);
    InputFile input(options.input);
    std::vector<std::uint8_t> bytes = input.readAll();
    if (bytes.empty()) {
        throw InputError(options.input, "is empty");
    }
    BitstreamFormat format = options.format.value_or(DetectBitstreamFormat(bytes));
    std::vector<std::optional<Frame>> frames = ParseBitstream(bytes, format, options.input);
    OutputFile output(options.output, standardOutput);
    std::unique_ptr<AudioOutput> audio = OpenAudioOutput(output, options.raw, options.rate);

    Codec codec;
    Progress progress("decoded", static_cast<std::int64_t>(frames.size()), options.quiet);
    for (const std::optional<Frame>& frame : frames) {
        StopIfInterrupted();
        audio->write(frame ? codec.decode(*frame) : codec.decodeLost());
        progress.frameDone(!frame);
    }
    audio->finish();
    output.commit();
    progress.finish();
}

// Encodes, loses frames as asked, decodes, and writes the speech aligned with the input: the
// decoded sample i of frame k stands for input sample 80 k + i - 40, so the first 40 decoded
// samples are dropped and a frame of zeros after the input brings out its last 40.
void RunRoundtrip(const Options& options, int standardOutput) {
    CheckDistinctFiles(options.input, options.output);
    InputFile input(options.input);
    std::unique_ptr<AudioInput> audioIn = OpenAudioInput(input, options.raw);
    OutputFile output(options.output, standardOutput);
    std::unique_ptr<AudioOutput> audioOut = OpenAudioOutput(output, options.raw, options.rate);
    std::random_device entropy;
    std::uint64_t seed = options.seed.value_or(std::uint64_t{entropy()} << 32 | entropy());
    FrameLoss loss(options.lossPercent, options.burst, seed);

    Codec codec;
    std::int64_t expected = FramesFor(audioIn->expectedSamples());
    Progress progress("coded", expected < 0 ? -1 : expected + 1, options.quiet);
    Speech speech;
    std::int64_t received = 0;
    std::int64_t written = 0;
    auto codeFrame = [&] {
        StopIfInterrupted();
        Frame frame = codec.encode(speech);
        bool lost = loss.nextFrameLost();
        Speech decoded = lost ? codec.decodeLost() : codec.decode(frame);
        std::int64_t first = progress.frames() * kFrameSamples - kCodecDelaySamples;
        std::int64_t begin = std::max<std::int64_t>(0, written - first);
        std::int64_t end = std::min(kFrameSamples, received - first);
        if (end > begin) {
            audioOut->write(std::span(decoded).subspan(begin, end - begin));
            written += end - begin;
        }
        progress.frameDone(lost);
    };
    while (std::size_t count = audioIn->readFrame(speech)) {
        received += static_cast<std::int64_t>(count);
        codeFrame();
    }
    if (received == 0) {
        throw InputError(options.input, "holds no audio samples");
    }
    speech.fill(0);
    while (written < received) {
        codeFrame();
    }
    audioOut->finish();
    output.commit();
    progress.finish(options.lossPercent > 0.0 ? "seed " + std::to_string(seed) : "");
}

const Command kCommands[] = {
    {"encode", "audio file to G.729 Annex A bitstream",
     "Usage: kt46va encode [options] IN OUT\n"
     "\n"
     "Encodes speech into G.729 Annex A frames: 8 kbit/s, one 10-byte frame per 10 ms.\n"
     "IN is an audio file that libsndfile reads (WAV, FLAC, AIFF, AU, Ogg, ...) at any sample\n"
     "rate and channel count; it is mixed down to mono, resampled to 8000 Hz and rounded to\n"
     "16 bits. A short last frame is completed with silence. OUT is the bitstream.\n"
     "\n"
     "Options:\n"
     "  --raw            IN holds headerless 16-bit little-endian mono samples at 8000 Hz\n"
     "  --format FORMAT  the bitstream format of OUT:\n"
     "                     g729  10-byte frames back to back (RTP payload, .g729 files); the\n"
     "                           default unless OUT ends in .g192\n"
     "                     g192  ITU-T G.192 words: sync 0x6B21, length 80, then 0x007F for a\n"
     "                           0 bit and 0x0081 for a 1 bit, 16-bit little-endian\n",
     kRawOption | kFormatOption, RunEncode},
    {"decode", "G.729 Annex A bitstream to audio file",
     "Usage: kt46va decode [options] IN OUT\n"
     "\n"
     "Decodes G.729 Annex A frames into speech. IN is a bitstream: G.192 when it starts with a\n"
     "G.192 sync word, otherwise 10-byte frames back to back. A G.192 frame with the sync word\n"
     "0x6B20, or with a length other than 80, is a lost frame, which the decoder conceals.\n"
     "OUT is a WAV file (16-bit mono), or another format chosen by its extension:\n"
     "  wav, w64, rf64, aiff, aif, au, snd, caf, flac, ogg, oga (Vorbis), opus, mp3;\n"
     "  raw, pcm (headerless 16-bit little-endian samples).\n"
     "\n"
     "Options:\n"
     "  --format FORMAT  read IN as g729 or g192 instead of recognising it\n"
     "  --raw            write OUT as headerless 16-bit little-endian samples\n"
     "  --rate R         resample OUT to R samples per second (default 8000)\n",
     kRawOption | kFormatOption | kRateOption, RunDecode},
    {"roundtrip", "audio file through the codec and back, with optional frame loss",
     "Usage: kt46va roundtrip [options] IN OUT\n"
     "\n"
     "Encodes IN as 'kt46va encode' does, drops frames if asked, and decodes the frames into\n"
     "OUT as 'kt46va decode' does. OUT is aligned with IN: the codec's delay of 40 samples\n"
     "(5 ms) is removed and OUT has as many samples as IN at 8000 Hz.\n"
     "\n"
     "Options:\n"
     "  --loss PCT   lose PCT percent of the frames (0 to 100), independently of each other\n"
     "  --burst      lose frames in bursts instead (Gilbert-Elliott channel, mean burst 3 frames)\n"
     "  --seed N     fix the pattern of losses (an unsigned integer); the summary names the\n"
     "               seed of each run with losses, so that it can be repeated\n"
     "  --raw        IN and OUT are headerless 16-bit little-endian mono samples at 8000 Hz\n"
     "  --rate R     resample OUT to R samples per second (default 8000)\n",
     kRawOption | kRateOption | kLossOption | kBurstOption | kSeedOption, RunRoundtrip},
};

constexpr const char* kCommonOptionsHelp =
    "  -q, --quiet  print no summary\n"
    "  -h, --help   show this help\n"
    "\n"
    "IN and OUT may be - for standard input and standard output. OUT is written to a temporary\n"
    "file beside it and moved into place at the end, so a failed run leaves no partial file.\n"
    "A summary goes to standard error: frames, seconds of audio, frames lost and speed.\n";

void PrintOverview(std::FILE* stream) {
    std::fprintf(stream,
                 "Usage: kt46va COMMAND [options] IN OUT\n"
                 "\n"
                 "G.729 Annex A speech codec (CS-ACELP, 8 kbit/s) on audio files.\n"
                 "\n"
                 "Commands:\n");
    for (const Command& command : kCommands) {
        std::fprintf(stream, "  %-10s %s\n", command.name, command.summary);
    }
    std::fprintf(stream,
                 "\n"
                 "'kt46va COMMAND --help' describes each command. 'kt46va --version' prints the\n"
                 "version.\n");
}

void PrintHelp(const Command& command) {
    std::fputs(command.help, stdout);
    std::fputs(kCommonOptionsHelp, stdout);
}

template <typename Number>
std::string NumberText(Number value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

template <typename Number>
Number ParseNumber(const Command& command, std::string_view option, std::string_view text,
                   Number low, Number high) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError{std::string(command.name) + ": " + std::string(option) +
                         " takes a number from " + NumberText(low) + " to " + NumberText(high) +
                         ", not '" + std::string(text) + "'"};
    }
    return value;
}

// Returns no options when help was asked for.
std::optional<Options> ParseArguments(const Command& command, std::span<char*> arguments) {
    Options options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            positional.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            return std::nullopt;
        }
        if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
            continue;
        }
        std::string_view name = argument.substr(0, argument.find('='));
        std::optional<std::string_view> attached;
        if (name.size() < argument.size()) {
            attached = argument.substr(name.size() + 1);
        }
        auto accepts = [&](unsigned flag) { return (command.options & flag) != 0; };
        auto value = [&]() -> std::string_view {
            if (attached) {
                return *attached;
            }
            if (i + 1 == arguments.size()) {
                throw UsageError{std::string(command.name) + ": " + std::string(name) +
                                 " needs a value"};
            }
            return arguments[++i];
        };
        if (name == "--raw" && accepts(kRawOption) && !attached) {
            options.raw = true;
        } else if (name == "--burst" && accepts(kBurstOption) && !attached) {
            options.burst = true;
        } else if (name == "--format" && accepts(kFormatOption)) {
            std::string_view text = value();
            options.format = BitstreamFormatNamed(text);
            if (!options.format) {
                throw UsageError{std::string(command.name) + ": --format is g729 or g192, not '" +
                                 std::string(text) + "'"};
            }
        } else if (name == "--rate" && accepts(kRateOption)) {
            options.rate = ParseNumber(command, name, value(), 1000, 768000);
        } else if (name == "--loss" && accepts(kLossOption)) {
            options.lossPercent = ParseNumber(command, name, value(), 0.0, 100.0);
        } else if (name == "--seed" && accepts(kSeedOption)) {
            options.seed = ParseNumber<std::uint64_t>(command, name, value(), 0, UINT64_MAX);
        } else {
            throw UsageError{std::string(command.name) + ": unknown option " +
                             std::string(argument)};
        }
    }
    if (positional.size() != 2) {
        throw UsageError{std::string(command.name) + ": expected IN and OUT, got " +
                         std::to_string(positional.size()) + " file names"};
    }
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

int RunCommand(const Command& command, std::span<char*> arguments) {
    std::optional<Options> options;
    try {
        options = ParseArguments(command, arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "kt46va %s (see 'kt46va %s --help')\n", error.message.c_str(),
                     command.name);
        return kUsageStatus;
    }
    if (!options) {
        PrintHelp(command);
        return 0;
    }
    try {
        CatchStopSignals();
        command.run(*options, TakeStandardOutput());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kt46va %s: %s\n", command.name, error.what());
        return kFailureStatus;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::span<char*> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
    if (arguments.empty()) {
        PrintOverview(stderr);
        return kUsageStatus;
    }
    std::string_view first = arguments[0];
    if (first == "-h" || first == "--help" || (first == "help" && arguments.size() == 1)) {
        PrintOverview(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("kt46va %s\n", KT46VA_VERSION);
        return 0;
    }
    if (first == "help") {
        first = arguments[1];
        if (const Command* command = FindCommand(first)) {
            PrintHelp(*command);
            return 0;
        }
    }
    const Command* command = FindCommand(first);
    if (command == nullptr) {
        std::fprintf(stderr, "kt46va: unknown command '%s' (see 'kt46va --help')\n",
                     std::string(first).c_str());
        return kUsageStatus;
    }
    return RunCommand(*command, arguments.subspan(1));
}
