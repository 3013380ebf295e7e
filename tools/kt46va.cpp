// kt46va: encodes audio files into G.729 Annex A bitstreams, decodes them, and codes audio
// through a lossy channel and back for listening.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/frame_loss.h"
#include "audio/pcm.h"
#include "audio_input.h"
#include "audio_output.h"
#include "capture_commands.h"
#include "command_line.h"
#include "formats/bitstream.h"
#include "input_file.h"
#include "kt46va32.hpp"
#include "kt46va32ext.h"
#include "output_file.h"
#include "progress.h"
#include "tool_codec.h"
#include "tool_error.h"

using namespace kt46va;
using namespace kt46va::tool;

namespace {

constexpr std::int64_t kFrameSamples = frameSamples;
// The decoded speech lags the input by the encoder's look-ahead.
constexpr std::int64_t kCodecDelaySamples = 40;

std::int64_t FramesFor(std::int64_t samples) {
    return samples < 0 ? -1 : (samples + kFrameSamples - 1) / kFrameSamples;
}

void RunEncode(const Options& options, int standardOutput) {
    if (WritesCapture(options)) {
        EncodeToCapture(options, standardOutput, "encoded");
        return;
    }
    if (options.seed) {
        Warn("--seed has no effect unless OUT is a capture");
    }
    WarnOfCaptureOptions(options);
    CheckDistinctFiles(options.input, options.output);
    if (!options.format && NamesAudioFile(options.output)) {
        throw OutputError(options.output,
                          "is named as an audio file, but encode writes G.729 frames; name it "
                          ".g729, .g192 or .pcap (or give --format), or use 'kt46va roundtrip' "
                          "to write the coded speech as audio");
    }
    InputFile input(options.input);
    std::unique_ptr<AudioInput> audio = OpenAudioInput(input, options.raw);
    OutputFile output(options.output, standardOutput);
    bool g192Name = LowerCaseExtension(options.output) == ".g192";
    formats::BitstreamFormat format = options.format.value_or(
        g192Name ? formats::BitstreamFormat::g192 : formats::BitstreamFormat::g729);

    Encoder encoder(options.level);
    Progress progress("encoded", FramesFor(audio->expectedSamples()), options.quiet, false);
    Speech speech;
    std::vector<std::uint8_t> bytes;
    while (audio->readFrame(speech) > 0) {
        bytes.clear();
        formats::AppendFrame(encoder.encode(speech), format, bytes);
        output.write(bytes.data(), bytes.size());
        progress.frameDone();
    }
    if (progress.frames() == 0) {
        throw InputError(options.input, "holds no audio samples");
    }
    output.commit();
    progress.finish(CodingNote(options.level, KT46VAX_CONCEALMENT_STANDARD));
}

void RunDecode(const Options& options, int standardOutput) {
    CheckDistinctFiles(options.input, options.output);
    InputFile input(options.input);
    if (ReadsCapture(options, input)) {
        DecodeCapture(options, input, standardOutput);
        return;
    }
    std::string extension = LowerCaseExtension(options.input);
    if (!options.format && (extension == ".pcap" || extension == ".pcapng")) {
        // Now that a stream cut inside a frame is decoded, a damaged capture would be noise.
        throw InputError(options.input,
                         "is named as a packet capture but is none; give "
                         "--format g729 or g192 to decode it as a bitstream");
    }
    WarnOfCaptureOptions(options);
    formats::BitstreamReader frames(
        [&input](void* buffer, std::size_t count) { return input.read(buffer, count); },
        InputName(input.path()), input.size(), options.format);
    OutputFile output(options.output, standardOutput);
    std::int64_t expectedFrames = frames.expectedFrames();
    std::unique_ptr<AudioOutput> audio = OpenAudioOutput(
        output, options.raw, options.rate, expectedFrames < 0 ? -1 : expectedFrames * kFrameSamples);

    Receiver receiver(options.concealment);
    Progress progress("decoded", frames.expectedFrames(), options.quiet);
    std::optional<Frame> frame;
    Speech speech;
    while (frames.next(frame)) {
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
    if (frames.cut()) {
        Warn(frames.cutWarning());
    }
    progress.finish(CodingNote(KT46VAX_LEVEL_STANDARD, options.concealment));
}

// Encodes, loses frames as asked, decodes, and writes the speech aligned with the input: sample i
// of the receiver's slot k stands for input sample 80 k + i - 40, so the first 40 decoded samples
// are dropped, and frames of zeros after the input bring out its last ones: one frame, and one
// more for each frame that the concealment holds back.
void RunRoundtrip(const Options& options, int standardOutput) {
    if (WritesCapture(options)) {
        EncodeToCapture(options, standardOutput, "coded");
        return;
    }
    if (options.lossPercent == 0.0) {
        for (auto [given, name] :
             {std::pair{options.burst, "--burst"}, std::pair{options.seed.has_value(), "--seed"}}) {
            if (given) {
                Warn(std::string(name) + " has no effect without --loss");
            }
        }
    }
    if (options.format) {
        Warn("--format of roundtrip takes only pcap, for a capture");
    }
    WarnOfCaptureOptions(options);
    CheckDistinctFiles(options.input, options.output);
    InputFile input(options.input);
    std::unique_ptr<AudioInput> audioIn = OpenAudioInput(input, options.raw);
    OutputFile output(options.output, standardOutput);
    std::unique_ptr<AudioOutput> audioOut =
        OpenAudioOutput(output, options.raw, options.rate, audioIn->expectedSamples());
    std::random_device entropy;
    std::uint64_t seed = options.seed.value_or(std::uint64_t{entropy()} << 32 | entropy());
    audio::FrameLoss loss(options.lossPercent, options.burst, seed);

    Encoder encoder(options.level);
    Receiver receiver(options.concealment);
    // The summary counts the frames of the input, not those that bring out the last samples.
    Progress progress("coded", FramesFor(audioIn->expectedSamples()), options.quiet);
    Speech speech;
    Speech decoded;
    std::int64_t received = 0;
    std::int64_t written = 0;
    std::int64_t slots = 0;
    auto codeFrame = [&](bool ofTheInput) {
        Frame frame = encoder.encode(speech);
        bool lost = loss.nextFrameLost();
        if (receiver.push(lost ? nullptr : &frame, decoded)) {
            std::int64_t first = slots * kFrameSamples - kCodecDelaySamples;
            std::int64_t begin = std::max<std::int64_t>(0, written - first);
            std::int64_t end = std::min(kFrameSamples, received - first);
            if (end > begin) {
                audioOut->write(std::span(decoded).subspan(begin, end - begin));
                written += end - begin;
            }
            ++slots;
        }
        if (ofTheInput) {
            progress.frameDone(lost);
        }
    };
    while (std::size_t count = audioIn->readFrame(speech)) {
        received += static_cast<std::int64_t>(count);
        codeFrame(true);
    }
    if (received == 0) {
        throw InputError(options.input, "holds no audio samples");
    }
    speech.fill(0);
    while (written < received) {
        codeFrame(false);
    }
    audioOut->finish();
    output.commit();
    std::string note = CodingNote(options.level, options.concealment);
    if (options.lossPercent > 0.0) {
        note += (note.empty() ? "seed " : ", seed ") + std::to_string(seed);
    }
    progress.finish(note);
}

std::string QualityHelp() {
    return "  --quality LEVEL  how hard the encoder searches for the frames; every level writes\n"
           "                   frames that any G.729 decoder plays:\n"
           "                     standard  the reference searches, the fastest (the default)\n"
           "                     high      sounds clearly better, for about 3.5 times the time\n"
           "                     best      sounds best, for about 14 times the time\n";
}

std::string ConcealmentHelp() {
    return "  --concealment C  how lost frames are concealed:\n"
           "                     standard  as G.729 decoders do it, with no delay (the "
           "default)\n"
           "                     enhanced  recovers sooner after a gap, at the cost of 10 ms of\n"
           "                               delay\n";
}

std::string EncodeHelp() {
    return "Usage: kt46va encode [options] IN OUT\n"
           "\n"
           "Encodes speech into G.729 Annex A frames: 8 kbit/s, one 10-byte frame per 10 ms.\n"
           "IN is an audio file that libsndfile reads (WAV, FLAC, AIFF, AU, Ogg, ...) at any "
           "sample\n"
           "rate and channel count; it is mixed down to mono, resampled to 8000 Hz and rounded to\n"
           "16 bits. A short last frame is completed with silence. OUT is the bitstream.\n"
           "From a pipe, FLAC and CAF are read into memory first (at most 256 MiB).\n"
           "\n"
           "Options:\n"
           "  --raw            IN holds headerless 16-bit little-endian mono samples at 8000 Hz\n"
           "  --format FORMAT  the bitstream format of OUT:\n"
           "                     g729  10-byte frames back to back (RTP payload, .g729 files); "
           "the\n"
           "                           default unless OUT ends in .g192\n"
           "                     g192  ITU-T G.192 words: sync 0x6B21, length 80, then 0x007F for "
           "a\n"
           "                           0 bit and 0x0081 for a 1 bit, 16-bit little-endian\n"
           "                     pcap  a packet capture of the call; the default for .pcap\n" +
           QualityHelp() + EncodeCaptureHelp();
}

std::string RateHelp() {
    return "  --rate R         resample OUT to R samples per second, " + RangeText(kRateRange) +
           " (default 8000)\n";
}

std::string DecodeHelp() {
    return "Usage: kt46va decode [options] IN OUT\n"
           "\n"
           "Decodes G.729 Annex A frames into speech. IN is a bitstream: G.192 when it starts with "
           "a\n"
           "G.192 sync word (in either byte order), otherwise 10-byte frames back to back; an IN\n"
           "that starts as an audio file does is refused. A G.192 frame with the sync word "
           "0x6B20,\n"
           "or with a length other than 80, is a lost frame, which the decoder conceals. An IN\n"
           "that ends inside a frame is decoded up to its last whole frame, with a warning.\n"
           "OUT is a WAV file (16-bit mono), or another format chosen by its extension:\n"
           "  wav, w64, rf64, aiff, aif, au, snd, caf, flac, ogg, oga (Vorbis), opus, mp3;\n"
           "  raw, pcm (headerless 16-bit little-endian samples).\n"
           "On a pipe or device, flac, aiff, aif, caf, w64 and rf64 cannot be written.\n"
           "\n"
           "Options:\n"
           "  --format FORMAT  read IN as g729, g192 or pcap instead of recognising it\n"
           "  --raw            write OUT as headerless 16-bit little-endian samples\n" +
           RateHelp() + ConcealmentHelp() + DecodeCaptureHelp();
}

std::string RoundtripHelp() {
    return "Usage: kt46va roundtrip [options] IN OUT\n"
           "\n"
           "Encodes IN as 'kt46va encode' does, drops frames if asked, and decodes the frames "
           "into\n"
           "OUT as 'kt46va decode' does. OUT is aligned with IN: the codec's delay of 40 samples\n"
           "(5 ms) is removed and OUT has as many samples as IN at 8000 Hz.\n"
           "\n"
           "Options:\n"
           "  --loss PCT       lose PCT percent of the frames (" +
           RangeText(kLossRange) +
           "), independently of\n"
           "                   each other\n"
           "  --burst          with --loss, lose frames in bursts instead (Gilbert-Elliott "
           "channel,\n"
           "                   mean burst 3 frames)\n"
           "  --seed N         with --loss, fix the pattern of losses (" +
           RangeText(kSeedRange) +
           ");\n"
           "                   the summary names the seed of each run with losses, so that it can\n"
           "                   be repeated\n"
           "  --raw            IN and OUT are headerless 16-bit little-endian mono samples at 8000 "
           "Hz\n" +
           RateHelp() + QualityHelp() + ConcealmentHelp() + RoundtripCaptureHelp();
}

void AddEncodeOptions(CLI::App& parser, Options& options) {
    AddFlag(parser, "--raw", options.raw);
    AddBitstreamFormatOption(parser, options.format);
    AddNumberOption(parser, "--seed", kSeedRange, options.seed);
    AddQualityOption(parser, options.level);
    AddCaptureWritingOptions(parser, options.capture);
}

void AddDecodeOptions(CLI::App& parser, Options& options) {
    AddBitstreamFormatOption(parser, options.format);
    AddFlag(parser, "--raw", options.raw);
    AddNumberOption(parser, "--rate", kRateRange, options.rate);
    AddConcealmentOption(parser, options.concealment);
    AddStreamChoiceOptions(parser, options.capture);
}

void AddRoundtripOptions(CLI::App& parser, Options& options) {
    AddNumberOption(parser, "--loss", kLossRange, options.lossPercent);
    AddFlag(parser, "--burst", options.burst);
    AddNumberOption(parser, "--seed", kSeedRange, options.seed);
    AddFlag(parser, "--raw", options.raw);
    AddNumberOption(parser, "--rate", kRateRange, options.rate);
    AddBitstreamFormatOption(parser, options.format);
    AddQualityOption(parser, options.level);
    AddConcealmentOption(parser, options.concealment);
    AddCaptureWritingOptions(parser, options.capture);
}

void AddStreamsOptions(CLI::App& parser, Options& options) {
    AddPayloadTypeOption(parser, options.capture);
}

const Command kCommands[] = {
    {"encode", "audio file to G.729 Annex A bitstream", EncodeHelp, AddEncodeOptions, RunEncode},
    {"decode", "G.729 Annex A bitstream to audio file", DecodeHelp, AddDecodeOptions, RunDecode},
    {"roundtrip", "audio file through the codec and back, with optional frame loss", RoundtripHelp,
     AddRoundtripOptions, RunRoundtrip},
    {"streams", "the RTP streams of a packet capture, one line each", StreamsHelp,
     AddStreamsOptions, RunStreams, 1, "CAPTURE", false},
};

}  // namespace

int main(int argc, char** argv) {
    return RunCommandLine(kCommands, argc, argv);
}
