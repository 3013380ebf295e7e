// What the kt46va tool makes of its inputs: audio of every format from a file or a pipe, samples
// that are no numbers, files cut short, bitstreams of either byte order and audio files given to
// the decoder, with the summaries it prints.
#include <limits>
#include <regex>

#include <sys/resource.h>

#include "tool_test_support.h"

namespace {

using namespace kt46va_tool_test;

Bytes Cat(const fs::path& path) {
    return ReadBytes(path);
}

struct FormatCase {
    const char* name;
    int format;
    bool lossless;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class ToolInputFormatTest : public ToolTest, public testing::WithParamInterface<FormatCase> {};

// FLAC (and CAF) are read by libsndfile only from a file it can seek in; through a pipe they
// must give the same frames all the same.
TEST_P(ToolInputFormatTest, StandardInputGivesTheFramesOfTheFile) {
    const FormatCase& c = GetParam();
    Samples speech = SpeechClip();
    std::string name = std::string("speech.") + c.name;
    WriteSound(Path(name), 8000, 1, speech, c.format);
    Result fromFile = Run({"encode", name, "file.g729"});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    Result fromPipe = Run({"encode", "-", "pipe.g729"}, Cat(Path(name)));
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ(ReadBytes(Path("pipe.g729")), ReadBytes(Path("file.g729")));
    if (c.lossless) {
        EXPECT_EQ(ReadBytes(Path("pipe.g729")), EncodeDirect(speech));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ToolInputFormatTest,
    testing::Values(FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                    FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
                    FormatCase{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true},
                    FormatCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
                    FormatCase{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, true},
                    FormatCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(ToolTest, SamplesThatAreNoNumbersAreReplacedBeforeResamplingWithOneWarning) {
    // Half a second at 16 kHz in stereo; the same file with NaN as 0 and infinities as full
    // scale must give the same frames, and the codec must not fall silent around them.
    Samples speech = SpeechClip();
    std::vector<float> samples;
    for (int n = 0; n < 8000; ++n) {
        float value = static_cast<float>(speech[static_cast<std::size_t>(n)]) / 32768.0f;
        samples.push_back(value);
        samples.push_back(value);
    }
    std::vector<float> clean = samples;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    for (auto [at, bad, good] :
         {std::tuple{4001u, std::numeric_limits<float>::quiet_NaN(), 0.0f},
          std::tuple{6000u, kInfinity, 1.0f}, std::tuple{6003u, -kInfinity, -1.0f}}) {
        samples[at] = bad;
        clean[at] = good;
    }
    WriteFloatSound(Path("bad.wav"), 16000, 2, samples);
    WriteFloatSound(Path("clean.wav"), 16000, 2, clean);

    Result bad = Run({"encode", "bad.wav", "bad.g729"});
    ASSERT_EQ(bad.status, 0) << bad.err;
    std::regex warning("warning: bad\\.wav: 3 samples were not a number or infinite");
    EXPECT_TRUE(std::regex_search(bad.err, warning)) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 2) << bad.err;  // and the summary
    Result clean16 = Run({"encode", "clean.wav", "clean.g729"});
    ASSERT_EQ(clean16.status, 0) << clean16.err;
    EXPECT_EQ(clean16.err.find("warning"), std::string::npos) << clean16.err;
    EXPECT_EQ(ReadBytes(Path("bad.g729")), ReadBytes(Path("clean.g729")));

    // Decoded, the stretch around the bad samples still carries speech.
    Samples decoded = DecodeDirect(SplitFrames(ReadBytes(Path("bad.g729"))));
    double energy = 0.0;
    for (std::size_t n = 2000 + kDelay; n < 2400 + kDelay; ++n) {
        energy += static_cast<double>(decoded[n]) * decoded[n];
    }
    EXPECT_GT(energy / 400.0, 1000.0) << "silence where the samples were replaced";
}

TEST_F(ToolTest, AFileCutShortIsCodedAsFarAsItGoesWithAWarning) {
    Samples speech = SpeechClip();
    WriteSound(Path("whole.wav"), 8000, 1, speech);
    Bytes whole = ReadBytes(Path("whole.wav"));
    constexpr std::size_t kKeptSamples = 16000;
    WriteBytes(Path("cut.wav"), Bytes(whole.begin(), whole.begin() + 44 + 2 * kKeptSamples));

    for (const char* command : {"encode", "roundtrip"}) {
        SCOPED_TRACE(command);
        Result result = Run({command, "cut.wav", "out.raw"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(
            result.err.find("warning: cut.wav: the file is cut short: its header promises " +
                            std::to_string(2 * speech.size()) + " bytes of samples, it holds " +
                            std::to_string(2 * kKeptSamples)),
            std::string::npos)
            << result.err;
        if (command == std::string("encode")) {
            EXPECT_EQ(ReadBytes(Path("out.raw")),
                      EncodeDirect(Samples(speech.begin(), speech.begin() + kKeptSamples)));
        }
    }
    // Through a pipe the header's promise is known to fail only at the end.
    Result piped = Run({"encode", "-", "piped.g729"}, ReadBytes(Path("cut.wav")));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("warning: standard input: the stream is cut short: its header "
                             "promises " +
                             std::to_string(speech.size()) + " samples, it holds " +
                             std::to_string(kKeptSamples)),
              std::string::npos)
        << piped.err;
    EXPECT_EQ(ReadBytes(Path("piped.g729")),
              EncodeDirect(Samples(speech.begin(), speech.begin() + kKeptSamples)));

    for (const char* wholeName : {"whole.wav", "-"}) {
        Result wholeRun = Run({"encode", wholeName, "whole.g729"}, ReadBytes(Path("whole.wav")));
        EXPECT_EQ(wholeRun.err.find("warning"), std::string::npos) << wholeRun.err;
    }
}

// A WAV file whose header says "until the end" (as a stream, or a run that was killed, leaves it)
// holds what it holds: it is not cut short.
TEST_F(ToolTest, AWavFileOfUnknownLengthIsReadWholeWithoutAWarning) {
    Samples speech = SpeechClip();
    WriteSound(Path("whole.wav"), 8000, 1, speech);
    Bytes file = ReadBytes(Path("whole.wav"));
    std::fill_n(file.begin() + 4, 4, 0xFF);
    std::fill_n(file.begin() + 40, 4, 0xFF);
    WriteBytes(Path("stream.wav"), file);
    for (const char* name : {"stream.wav", "-"}) {
        SCOPED_TRACE(name);
        Result result = Run({"encode", name, "out.g729"}, file);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        EXPECT_EQ(ReadBytes(Path("out.g729")), EncodeDirect(speech));
    }
}

// The samples that libsndfile decodes from a file before it fails, as the tool must code them.
Samples DecodableSamples(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Samples samples;
    if (file == nullptr) {
        return samples;
    }
    std::int16_t block[4096];
    while (sf_count_t got = sf_readf_short(file, block, 4096)) {
        samples.insert(samples.end(), block, block + got);
    }
    sf_close(file);
    return samples;
}

// FLAC's decoder fails at the half frame where a cut file ends; the frames before it are coded,
// from a file and from a pipe, with a warning, and nothing decodable is an error.
TEST_F(ToolTest, AFlacFileCutShortIsCodedAsFarAsItDecodes) {
    Samples speech = SpeechClip();
    WriteSound(Path("whole.flac"), 8000, 1, speech, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    Bytes whole = ReadBytes(Path("whole.flac"));
    for (int percent : {10, 50, 90, 99}) {
        SCOPED_TRACE(percent);
        WriteBytes(Path("cut.flac"),
                   Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                            whole.size() * percent / 100)));
        Samples decodable = DecodableSamples(Path("cut.flac"));
        // A frame of FLAC is 4096 samples: a cut loses at most two and some header bytes.
        ASSERT_GT(decodable.size() + 2 * 4096 + 800, speech.size() * percent / 100);
        ASSERT_LT(decodable.size(), speech.size());
        for (const char* name : {"cut.flac", "-"}) {
            SCOPED_TRACE(name);
            Result result = Run({"encode", name, "out.g729"}, ReadBytes(Path("cut.flac")));
            ASSERT_EQ(result.status, 0) << result.err;
            std::string shown =
                name == std::string("-") ? "standard input: the stream" : "cut.flac: the file";
            EXPECT_NE(result.err.find("warning: " + shown + " is cut short: its header promises " +
                                      std::to_string(speech.size()) + " samples, it holds " +
                                      std::to_string(decodable.size()) + "; coding what is there"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(ReadBytes(Path("out.g729")), EncodeDirect(decodable));
        }
    }
    WriteBytes(Path("header.flac"), Bytes(whole.begin(), whole.begin() + 100));
    Result nothing = Run({"encode", "header.flac", "out.g729"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("header.flac: holds no audio samples"), std::string::npos)
        << nothing.err;
}

// A FLAC stream on a pipe is read into memory, up to 256 MiB: beyond that the run stops reading
// and is refused, its memory never much larger than the limit.
TEST_F(ToolTest, APipedFlacLongerThanTheMemoryLimitStopsAtTheLimit) {
    constexpr std::size_t kLimit = std::size_t{256} << 20;
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    fs::path errPath = root_ / "stderr";
    pid_t child = fork();
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        close(input[1]);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        EnterWork();
        Exec({"encode", "-", "out.g729"});
    }
    close(input[0]);
    // A FLAC signature, then more than the limit; the writer stops when the tool stops reading.
    Bytes block(1 << 20, 0x55);
    std::copy_n("fLaC\0\0\0\x22", 8, block.begin());
    std::size_t written = 0;
    while (written < kLimit + (std::size_t{64} << 20)) {
        ssize_t n = write(input[1], block.data(), block.size());
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
        std::fill_n(block.begin(), 8, 0x55);
    }
    close(input[1]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Errors().find("standard input: is longer than the 256 MiB that are read into "
                            "memory from a pipe"),
              std::string::npos)
        << Errors();
    EXPECT_LT(written, kLimit + (std::size_t{64} << 20)) << "the tool read on past the limit";
#if !defined(__SANITIZE_ADDRESS__)
    // ru_maxrss is in KiB: the limit, and some room for the program itself. (AddressSanitizer
    // keeps freed memory aside, so there only the bytes read show the fault.)
    EXPECT_LT(static_cast<std::size_t>(usage.ru_maxrss) * 1024, kLimit + (std::size_t{48} << 20));
#endif
    EXPECT_FALSE(fs::exists(Path("out.g729")));
}

TEST_F(ToolTest, G192WordsOfTheOtherByteOrderAreRead) {
    Frames frames = SplitFrames(EncodeDirect(SpeechClip()));
    frames.resize(50);
    Frames received = frames;
    Bytes swapped;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes one = i == 7 ? G192Frame(*frames[i], 0x6B20) : G192Frame(*frames[i]);
        received[i] = i == 7 ? std::nullopt : frames[i];
        for (std::size_t b = 0; b < one.size(); b += 2) {
            std::swap(one[b], one[b + 1]);
        }
        swapped.insert(swapped.end(), one.begin(), one.end());
    }
    ASSERT_EQ(swapped[0], 0x6B);
    WriteBytes(Path("swapped.g192"), swapped);
    Result result = Run({"decode", "--raw", "swapped.g192", "out.raw"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(FromRawBytes(ReadBytes(Path("out.raw"))), DecodeDirect(received));
    EXPECT_EQ(LostFramesInSummary(result.err), 1) << result.err;
}

TEST_F(ToolTest, SummariesCountTheInputsFramesInTheRightNumber) {
    Samples speech = SpeechClip();
    std::size_t frames = (speech.size() + 79) / 80;
    WriteSound(Path("speech.wav"), 8000, 1, speech);
    WriteSound(Path("one.wav"), 8000, 1, Samples(80, 1000));
    WriteBytes(Path("one.g729"), EncodeDirect(Samples(80, 1000)));

    struct SummaryCase {
        std::vector<std::string> arguments;
        std::string summary;  // what the summary line starts with
        bool mentionsLosses;
    };
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(frames) / 100.0);
    for (const SummaryCase& c : std::vector<SummaryCase>{
             {{"encode", "speech.wav", "out.g729"},
              "kt46va: encoded " + std::to_string(frames) + " frames, " + seconds + " s of audio, ",
              false},
             {{"roundtrip", "speech.wav", "out.wav"},
              "kt46va: coded " + std::to_string(frames) + " frames, " + seconds +
                  " s of audio, 0 frames lost, ",
              true},
             {{"encode", "one.wav", "out.g729"},
              "kt46va: encoded 1 frame, 0.01 s of audio, ",
              false},
             {{"roundtrip", "one.wav", "out.wav"},
              "kt46va: coded 1 frame, 0.01 s of audio, 0 frames lost, ",
              true},
             {{"roundtrip", "--loss", "100", "--seed", "1", "one.wav", "out.wav"},
              "kt46va: coded 1 frame, 0.01 s of audio, 1 frame lost, ",
              true},
             {{"decode", "one.g729", "out.wav"},
              "kt46va: decoded 1 frame, 0.01 s of audio, 0 frames lost, ",
              true},
         }) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[c.arguments.size() - 2]);
        Result result = Run(c.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.rfind(c.summary, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("lost") != std::string::npos, c.mentionsLosses) << result.err;
    }
}

}  // namespace
