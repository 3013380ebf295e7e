// The kt46va command-line tool, run as a user runs it: the files it writes must hold what the
// library itself gives for the same input, and bad input must end in a clear error that leaves
// the directory as it was.
#include "tool_test_support.h"

namespace {

using namespace kt46va_tool_test;

TEST_F(ToolTest, EncodeGivesTheLibrarysFramesFromAudioFilesAndRawSamples) {
    Samples speech = SpeechClip();
    ASSERT_GT(speech.size() % 80, 0u) << "the clip should end in a part frame";
    Bytes expected = EncodeDirect(speech);
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    WriteBytes(Path("speech.raw"), RawBytes(speech));

    Result wav = Run({"encode", "speech.wav", "wav.g729"});
    ASSERT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(ReadBytes(Path("wav.g729")), expected);
    EXPECT_NE(wav.err.find("encoded " + std::to_string(expected.size() / 10) + " frames"),
              std::string::npos)
        << wav.err;

    Result raw = Run({"encode", "--raw", "speech.raw", "raw.g729"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(ReadBytes(Path("raw.g729")), expected);
}

TEST_F(ToolTest, BothBitstreamFormatsCarryTheSameFramesAndGiveTheSameSpeech) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"encode", "speech.wav", "plain.g729"}).status, 0);
    ASSERT_EQ(Run({"encode", "--format", "g192", "speech.wav", "serial.bit"}).status, 0);
    // A .g192 name chooses the format by itself, in any case.
    ASSERT_EQ(Run({"encode", "speech.wav", "named.g192"}).status, 0);
    ASSERT_EQ(Run({"encode", "speech.wav", "upper.G192"}).status, 0);

    Frames frames = SplitFrames(ReadBytes(Path("plain.g729")));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(ReadBytes(Path("serial.bit")), G192Stream(frames));
    EXPECT_EQ(ReadBytes(Path("named.g192")), G192Stream(frames));
    EXPECT_EQ(ReadBytes(Path("upper.G192")), G192Stream(frames));

    ASSERT_EQ(Run({"decode", "plain.g729", "plain.wav"}).status, 0);
    ASSERT_EQ(Run({"decode", "serial.bit", "serial.wav"}).status, 0);
    Sound plain = ReadSound(Path("plain.wav"));
    Sound serial = ReadSound(Path("serial.wav"));
    EXPECT_EQ(plain.rate, 8000);
    EXPECT_EQ(plain.channels, 1);
    EXPECT_EQ(plain.samples, DecodeDirect(frames));
    EXPECT_EQ(serial.samples, plain.samples);
}

TEST_F(ToolTest, G192ErasuresAndBadLengthsAreDecodedAsLostFrames) {
    Frames frames = SplitFrames(EncodeDirect(SpeechClip()));
    frames.resize(60);
    Bytes stream;
    Frames received = frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes one = G192Frame(*frames[i]);
        if (i == 10 || i == 11) {
            one = G192Frame(*frames[i], 0x6B20);  // erased, with the bits still in place
            received[i].reset();
        } else if (i == 30) {
            one = G192Frame(*frames[i], 0x6B20, 0);  // erased, without bits
            received[i].reset();
        } else if (i == 40) {
            one = G192Frame(*frames[i], 0x6B21, 79);  // a good sync word but a bad length
            received[i].reset();
        }
        stream.insert(stream.end(), one.begin(), one.end());
    }
    WriteBytes(Path("lossy.g192"), stream);

    Result result = Run({"decode", "lossy.g192", "lossy.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadSound(Path("lossy.wav")).samples, DecodeDirect(received));
    EXPECT_NE(DecodeDirect(received), DecodeDirect(frames));
    EXPECT_EQ(LostFramesInSummary(result.err), 4) << result.err;
}

TEST_F(ToolTest, StereoAt44100HzIsMixedToMonoAndResampledTo8000Hz) {
    // One second of a 1 kHz tone; the channels are equal, or opposite and so cancel.
    for (int rightSign : {1, -1}) {
        SCOPED_TRACE(rightSign);
        Samples stereo;
        for (int n = 0; n < 44100; ++n) {
            double tone = 8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 44100.0);
            auto sample = static_cast<std::int16_t>(std::lround(tone));
            stereo.push_back(sample);
            stereo.push_back(static_cast<std::int16_t>(rightSign * sample));
        }
        WriteSound(Path("stereo.wav"), 44100, 2, stereo);
        Result result = Run({"encode", "stereo.wav", "stereo.g729"});
        ASSERT_EQ(result.status, 0) << result.err;
        Bytes bytes = ReadBytes(Path("stereo.g729"));
        EXPECT_EQ(bytes.size(), 100u * 10u);

        Samples decoded = DecodeDirect(SplitFrames(bytes));
        double energy = 0.0;
        double inPhase = 0.0;
        double quadrature = 0.0;
        for (std::size_t n = 800; n < decoded.size(); ++n) {  // past the codec's start-up
            double s = decoded[n];
            double phase = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 8000.0;
            energy += s * s;
            inPhase += s * std::cos(phase);
            quadrature += s * std::sin(phase);
        }
        double count = static_cast<double>(decoded.size() - 800);
        double rms = std::sqrt(energy / count);
        double toneShare = 2.0 * (inPhase * inPhase + quadrature * quadrature) / count / energy;
        if (rightSign > 0) {
            EXPECT_GT(rms, 2000.0);
            EXPECT_GT(toneShare, 0.8) << "the decoded tone is not at 1 kHz";
        } else {
            EXPECT_LT(rms, 50.0) << "opposite channels must cancel in the mix";
        }
    }
}

TEST_F(ToolTest, RoundtripIsAlignedWithTheInputAndAsLong) {
    Samples speech = SpeechClip();
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    Result result = Run({"roundtrip", "speech.wav", "out.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    Sound out = ReadSound(Path("out.wav"));
    EXPECT_EQ(out.rate, 8000);
    ASSERT_EQ(out.samples.size(), speech.size());

    // The same as encoding the input and one more frame of zeros, less the first 40 samples.
    Samples padded = speech;
    padded.resize((speech.size() / 80 + 2) * 80, 0);
    Samples decoded = DecodeDirect(SplitFrames(EncodeDirect(padded)));
    EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), decoded.begin() + kDelay));

    // Measured, not assumed: the output follows the input most closely at no shift at all (the
    // codec's filters shift the peak by at most a sample or two); a delay left in would put it
    // at 40.
    int bestLag = 0;
    double best = -1e300;
    for (int lag = -80; lag <= 80; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 80; i + 80 < speech.size(); ++i) {
            sum += static_cast<double>(speech[i]) * out.samples[i + static_cast<std::size_t>(lag)];
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_LE(std::abs(bestLag), 2);
}

TEST_F(ToolTest, FrameLossIsRepeatableWithASeed) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"roundtrip", "speech.wav", "clean.wav"}).status, 0);
    ASSERT_EQ(Run({"roundtrip", "--loss", "0", "speech.wav", "zero.wav"}).status, 0);
    EXPECT_EQ(ReadBytes(Path("zero.wav")), ReadBytes(Path("clean.wav")));

    for (bool burst : {false, true}) {
        SCOPED_TRACE(burst);
        auto run = [&](const std::string& seed, const std::string& out) {
            std::vector<std::string> arguments{"roundtrip", "--loss=20", "--seed", seed};
            if (burst) {
                arguments.push_back("--burst");
            }
            arguments.insert(arguments.end(), {"speech.wav", out});
            Result result = Run(arguments);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_NE(result.err.find("seed " + seed), std::string::npos) << result.err;
            return result;
        };
        std::string mode = burst ? "burst-" : "single-";
        Result first = run("7", mode + "first.wav");
        Result again = run("7", mode + "again.wav");
        run("8", mode + "other.wav");
        Bytes firstBytes = ReadBytes(Path(mode + "first.wav"));
        EXPECT_EQ(firstBytes, ReadBytes(Path(mode + "again.wav")));
        EXPECT_NE(firstBytes, ReadBytes(Path(mode + "other.wav")));
        EXPECT_NE(firstBytes, ReadBytes(Path("clean.wav")));
        EXPECT_EQ(LostFramesInSummary(first.err), LostFramesInSummary(again.err));
        std::optional<long> lost = LostFramesInSummary(first.err);
        ASSERT_TRUE(lost.has_value()) << first.err;
        EXPECT_GT(*lost, 100);  // 20 % of 1020 frames is 204
        EXPECT_LT(*lost, 320);
    }
    // The same seed gives another pattern when the losses come in bursts.
    EXPECT_NE(ReadBytes(Path("burst-first.wav")), ReadBytes(Path("single-first.wav")));
}

TEST_F(ToolTest, DecodeWritesTheFormatOfTheExtensionAndResamplesOnRequest) {
    Frames frames = SplitFrames(EncodeDirect(SpeechClip()));
    frames.resize(200);
    Bytes bitstream;
    for (const std::optional<kt46va::Frame>& frame : frames) {
        bitstream.insert(bitstream.end(), frame->begin(), frame->end());
    }
    WriteBytes(Path("speech.g729"), bitstream);
    Samples expected = DecodeDirect(frames);

    for (const char* name : {"out.wav", "out.flac", "out.aiff", "out.au", "out.caf"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Run({"decode", "speech.g729", name}).status, 0);
        Sound sound = ReadSound(Path(name));
        EXPECT_EQ(sound.rate, 8000);
        EXPECT_EQ(sound.samples, expected);
    }
    ASSERT_EQ(Run({"decode", "speech.g729", "out.raw"}).status, 0);
    EXPECT_EQ(FromRawBytes(ReadBytes(Path("out.raw"))), expected);
    ASSERT_EQ(Run({"decode", "--raw", "speech.g729", "out.wav"}).status, 0);
    EXPECT_EQ(FromRawBytes(ReadBytes(Path("out.wav"))), expected);

    ASSERT_EQ(Run({"decode", "--rate", "16000", "speech.g729", "wide.wav"}).status, 0);
    Sound wide = ReadSound(Path("wide.wav"));
    EXPECT_EQ(wide.rate, 16000);
    EXPECT_NEAR(static_cast<double>(wide.samples.size()), 2.0 * expected.size(), 2.0);
}

TEST_F(ToolTest, StandardOutputCarriesOnlyTheData) {
    // Frames that drive the decoder's LSPs to their lower limit, so that the library prints
    // its warning lines on standard output; the tool must send them to standard error.
    kt46va::Frame edge{0x00, 0x88, 0x00, 0, 0, 0, 0, 0, 0, 0};
    Bytes bitstream;
    for (int i = 0; i < 20; ++i) {
        bitstream.insert(bitstream.end(), edge.begin(), edge.end());
    }
    WriteBytes(Path("edge.g729"), bitstream);

    Result piped = Run({"decode", "edge.g729", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_NE(piped.err.find("warning LSP"), std::string::npos)
        << "these frames no longer provoke a warning, so the test shows nothing";
    // Each line as the tool's other messages are: its prefix, no trailing blank.
    EXPECT_TRUE(std::regex_search(piped.err, std::regex("^kt46va: warning LSP (Low|High)\n")))
        << piped.err;
    EXPECT_FALSE(std::regex_search(piped.err, std::regex("(^|\n)warning LSP"))) << piped.err;
    ASSERT_EQ(Run({"decode", "edge.g729", "file.wav"}).status, 0);
    EXPECT_EQ(piped.out, ReadBytes(Path("file.wav")));

    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    Result encoded = Run({"encode", "speech.wav", "-"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out, EncodeDirect(SpeechClip()));

    // And standard input: the bitstream through a pipe, headerless samples out.
    Result both = Run({"decode", "--raw", "-", "-"}, encoded.out);
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(FromRawBytes(both.out), DecodeDirect(SplitFrames(encoded.out)));
}

TEST_F(ToolTest, ShowsAProgressBarOnlyOnATerminalAndForInputsOfSomeSeconds) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("long.wav"));
    Samples speech = SpeechClip();
    speech.resize(2 * 8000);
    WriteSound(Path("short.wav"), 8000, 1, speech);

    std::string shown = RunOnTerminal({"encode", "long.wav", "long.g729"});
    EXPECT_NE(shown.find("[########################################] 100%"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("kt46va: encoded 1019 frames"), std::string::npos) << shown;

    shown = RunOnTerminal({"encode", "short.wav", "short.g729"});
    EXPECT_EQ(shown.find('['), std::string::npos) << shown;
    EXPECT_NE(shown.find("kt46va: encoded 200 frames"), std::string::npos) << shown;

    EXPECT_EQ(RunOnTerminal({"encode", "-q", "long.wav", "quiet.g729"}), "");

    // The line fits the terminal, short of its last column, where it would wrap; a bar with no
    // room is left out, the figures kept.
    for (unsigned short columns : {50, 30, 12}) {
        SCOPED_TRACE(columns);
        shown = RunOnTerminal({"encode", "long.wav", "narrow.g729"}, columns);
        std::string bars = shown.substr(0, shown.find("\r\033[K")) + "\r";
        std::string lastDrawn;
        for (std::size_t start = 0, end; (end = bars.find('\r', start + 1)) != std::string::npos;
             start = end) {
            lastDrawn = bars.substr(start + 1, end - start - 1);
            EXPECT_LT(lastDrawn.size(), columns) << lastDrawn;
        }
        EXPECT_EQ(lastDrawn.find('[') != std::string::npos, columns >= 50) << lastDrawn;
        EXPECT_TRUE(std::string("100%  10.2 of 10.2 s").starts_with(lastDrawn.substr(
                        lastDrawn.find_first_not_of("[#.] "))))
            << lastDrawn;
    }

    Result piped = Run({"encode", "long.wav", "piped.g729"});
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << "a bar drawn into a pipe";
}

struct BadInput {
    const char* title;
    void (*prepare)(const fs::path& work);
    std::vector<std::string> arguments;
    std::vector<std::string> messages;  // each must appear in the error line
    std::optional<Bytes> stdinBytes = std::nullopt;
    bool needsPermissions = false;  // root passes permission checks unless made to meet them
};

void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.title;
}

void PrepareNothing(const fs::path&) {}

void PrepareSpeech(const fs::path& work) {
    fs::copy_file(KT46VA_SPEECH_CLIP, work / "speech.wav");
}

void PrepareFrames(const fs::path& work) {
    WriteBytes(work / "frames.g729", Bytes(50, 0x5A));
}

class ToolBadInput : public ToolTest, public testing::WithParamInterface<BadInput> {};

TEST_P(ToolBadInput, EndsWithOneErrorLineAndLeavesTheDirectoryAsItWas) {
    const BadInput& c = GetParam();
    if (c.needsPermissions && !MeetPermissions()) {
        GTEST_SKIP() << "root cannot be made to meet file permissions here";
    }
    c.prepare(work_);
    std::map<std::string, Bytes> before = Snapshot();
    Result result = Run(c.arguments, c.stdinBytes);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    for (const std::string& message : c.messages) {
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(Snapshot(), before) << "the run left or changed a file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBadInput,
    testing::Values(
        BadInput{"MissingFile",
                 PrepareNothing,
                 {"encode", "missing.wav", "out.g729"},
                 {"missing.wav: cannot open: No such file or directory"}},
        BadInput{"UnreadableFile",
                 [](const fs::path& work) {
                     PrepareSpeech(work);
                     fs::permissions(work / "speech.wav", fs::perms::none);
                 },
                 {"encode", "speech.wav", "out.g729"},
                 {"speech.wav: cannot open: Permission denied"},
                 std::nullopt,
                 true},
        BadInput{"Directory",
                 [](const fs::path& work) { fs::create_directory(work / "folder"); },
                 {"encode", "folder", "out.g729"},
                 {"folder: is a directory"}},
        BadInput{"UnknownAudioFormat",
                 [](const fs::path& work) {
                     std::ofstream(work / "notes.txt") << "these are notes, not audio\n";
                 },
                 {"encode", "notes.txt", "out.g729"},
                 {"notes.txt: not an audio format libsndfile reads", "--raw"}},
        // Names choose formats: coded speech is not written under an audio file's name, nor
        // audio under a bitstream's or capture's, and the message names the right command.
        BadInput{"EncodeToAnAudioFileName",
                 PrepareSpeech,
                 {"encode", "speech.wav", "coded.WAV"},
                 {"coded.WAV: is named as an audio file, but encode writes G.729 frames",
                  "'kt46va roundtrip'"}},
        BadInput{"EncodeToAFlacName",
                 PrepareSpeech,
                 {"encode", "speech.wav", "coded.flac"},
                 {"coded.flac: is named as an audio file"}},
        BadInput{"DecodeToABitstreamName",
                 PrepareFrames,
                 {"decode", "frames.g729", "speech.g192"},
                 {"speech.g192: is named as coded speech (.g192), but this command writes audio",
                  "'kt46va encode' writes G.729 frames"}},
        BadInput{"RoundtripToABitstreamName",
                 PrepareSpeech,
                 {"roundtrip", "speech.wav", "out.g729"},
                 {"out.g729: is named as coded speech (.g729)", "'kt46va encode'"}},
        BadInput{"EncodeABitstream",
                 PrepareFrames,
                 {"encode", "frames.g729", "again.g729"},
                 {"frames.g729: is named as coded speech, not audio", "'kt46va decode'"}},
        BadInput{"EmptyAudioFile",
                 [](const fs::path& work) { WriteBytes(work / "empty.wav", {}); },
                 {"encode", "empty.wav", "out.g729"},
                 {"empty.wav: is empty"}},
        BadInput{"AudioFileWithoutSamples",
                 [](const fs::path& work) { WriteSound(work / "silent.wav", 8000, 1, {}); },
                 {"roundtrip", "silent.wav", "out.wav"},
                 {"silent.wav: holds no audio samples"}},
        BadInput{"EmptyStandardInput",
                 PrepareNothing,
                 {"encode", "-", "out.g729"},
                 {"standard input: is empty"},
                 Bytes{}},
        BadInput{"EmptyStandardInputOfSamples",
                 PrepareNothing,
                 {"roundtrip", "--raw", "-", "out.raw"},
                 {"standard input: is empty"},
                 Bytes{}},
        BadInput{"EmptyStandardInputOfFrames",
                 PrepareNothing,
                 {"decode", "-", "out.wav"},
                 {"standard input: is empty"},
                 Bytes{}},
        // A name with control characters is shown escaped, on one line.
        BadInput{"NameWithControlCharacters",
                 PrepareNothing,
                 {"encode", "two\nlines\x1B[2J.wav", "out.g729"},
                 {"two\\nlines\\x1B[2J.wav: cannot open"}},
        BadInput{"EmptyBitstream",
                 [](const fs::path& work) { WriteBytes(work / "empty.g729", {}); },
                 {"decode", "empty.g729", "out.wav"},
                 {"empty.g729: is empty"}},
        // A stream cut inside a frame is decoded up to the cut (tool_bitstream_test), unless
        // there is no whole frame before it.
        BadInput{"BitstreamWithPartFrameOnly",
                 [](const fs::path& work) { WriteBytes(work / "cut.g729", Bytes(9, 0x33)); },
                 {"decode", "cut.g729", "out.wav"},
                 {"cut.g729: 9 bytes is not a whole number of 10-byte frames", "no whole frame"}},
        BadInput{"G192CutInsideTheFirstFrame",
                 [](const fs::path& work) {
                     Bytes bytes = G192Frame(kt46va::Frame{});
                     bytes.resize(100);
                     WriteBytes(work / "cut.g192", bytes);
                 },
                 {"decode", "cut.g192", "out.wav"},
                 {"cut.g192: G.192 stream ends inside the frame at byte offset 0"}},
        BadInput{"G192WithoutSyncWord",
                 [](const fs::path& work) {
                     Bytes bytes = G192Frame(kt46va::Frame{});
                     bytes.insert(bytes.end(), 164, 0x00);
                     WriteBytes(work / "broken.g192", bytes);
                 },
                 {"decode", "broken.g192", "out.wav"},
                 {"broken.g192: no G.192 sync word at byte offset 164"}},
        // Audio files given to the decoder are refused, not decoded as noise.
        BadInput{"DecodeOfAWavFile",
                 PrepareSpeech,
                 {"decode", "speech.wav", "out.wav"},
                 {"speech.wav: looks like an audio file (WAV), not a bitstream", "kt46va encode"}},
        BadInput{"DecodeOfAFlacFile",
                 [](const fs::path& work) {
                     WriteSound(work / "speech.flac", 8000, 1, Samples(800, 7),
                                SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                 },
                 {"decode", "speech.flac", "out.wav"},
                 {"speech.flac: looks like an audio file (FLAC)"}},
        BadInput{"DecodeOfAnOggFileFromAPipe",
                 PrepareNothing,
                 {"decode", "-", "out.wav"},
                 {"standard input: looks like an audio file (Ogg)"},
                 Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Shorter than a signature, it is taken for a bitstream.
        BadInput{"ShortStartOfAWavFile",
                 [](const fs::path& work) {
                     WriteBytes(work / "riff.g729", {'R', 'I', 'F', 'F', 0});
                 },
                 {"decode", "riff.g729", "out.wav"},
                 {"riff.g729: 5 bytes is not a whole number of 10-byte frames"}},
        BadInput{"RawOddLength",
                 [](const fs::path& work) { WriteBytes(work / "odd.raw", Bytes(161, 1)); },
                 {"encode", "--raw", "odd.raw", "out.g729"},
                 {"odd.raw: 161 bytes is not a whole number of 16-bit samples"}},
        // Found only at the end of a pipe, after the output was begun.
        BadInput{"RawOddLengthOnStandardInput",
                 PrepareNothing,
                 {"encode", "--raw", "-", "out.g729"},
                 {"standard input: 16001 bytes is not a whole number of 16-bit samples"},
                 Bytes(16001, 1)},
        BadInput{"OutputIsTheInput",
                 PrepareSpeech,
                 {"encode", "speech.wav", "speech.wav"},
                 {"speech.wav: is the input file"}},
        BadInput{"OutputIsTheInputSpelledOtherwise",
                 PrepareSpeech,
                 {"roundtrip", "speech.wav", "./speech.wav"},
                 {"./speech.wav: is the input file"}},
        BadInput{"OutputDirectoryMissing",
                 PrepareSpeech,
                 {"encode", "speech.wav", "nowhere/out.g729"},
                 {"nowhere/out.g729: cannot create: No such file or directory"}},
        BadInput{"OutputIsADirectory",
                 [](const fs::path& work) {
                     PrepareSpeech(work);
                     fs::create_directory(work / "folder");
                 },
                 {"encode", "speech.wav", "folder"},
                 {"folder: is a directory; name a file to write"}},
        BadInput{"UnknownOutputExtension",
                 PrepareFrames,
                 {"decode", "frames.g729", "out.xyz"},
                 {"out.xyz: no audio format is known for the extension .xyz"}},
        // The old output stays when the new one cannot be made.
        BadInput{"ExistingOutputKept",
                 [](const fs::path& work) {
                     WriteBytes(work / "cut.g729", Bytes(5, 0x33));
                     WriteBytes(work / "out.wav", {'o', 'l', 'd'});
                 },
                 {"decode", "cut.g729", "out.wav"},
                 {"cut.g729: 5 bytes"}}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.title; });

TEST_F(ToolTest, HelpNamesTheRangeOfEveryNumber) {
    struct RangeCase {
        const char* command;
        const char* range;
    };
    for (const RangeCase& c :
         {RangeCase{"decode",
                    "--rate R         resample OUT to R samples per "
                    "second, 1000 to 768000"},
          RangeCase{"roundtrip", "1000 to 768000"}, RangeCase{"roundtrip", "(0 to 100)"},
          RangeCase{"roundtrip", "(0 to 18446744073709551615)"}}) {
        Result help = Run({c.command, "--help"});
        std::string text(help.out.begin(), help.out.end());
        EXPECT_NE(text.find(c.range), std::string::npos) << text;
    }
}

TEST_F(ToolTest, OptionsThatNeedLossWarnWithoutIt) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"roundtrip", "speech.wav", "clean.wav"}).status, 0);
    for (std::vector<std::string> options : {std::vector<std::string>{"--burst"},
                                             {"--seed", "3"},
                                             {"--loss", "0", "--burst", "--seed=4"}}) {
        std::vector<std::string> arguments{"roundtrip"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"speech.wav", "out.wav"});
        Result result = Run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const char* name : {"--burst", "--seed"}) {
            bool given = std::find_if(options.begin(), options.end(), [&](const std::string& o) {
                             return o.starts_with(name);
                         }) != options.end();
            EXPECT_EQ(result.err.find(std::string("warning: ") + name +
                                      " has no effect without --loss") != std::string::npos,
                      given)
                << result.err;
        }
        EXPECT_EQ(ReadBytes(Path("out.wav")), ReadBytes(Path("clean.wav")));
    }
}

TEST_F(ToolTest, HelpAndCommandLineErrors) {
    for (const char* command : {"encode", "decode", "roundtrip"}) {
        SCOPED_TRACE(command);
        Result help = Run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        std::string text(help.out.begin(), help.out.end());
        EXPECT_NE(text.find(std::string("Usage: kt46va ") + command), std::string::npos) << text;
    }
    // Asked for in front of the command, or with the word help, the same help is shown.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--help", "decode"}, {"help", "decode"}}) {
        Result help = Run(arguments);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, Run({"decode", "--help"}).out);
    }
    Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(std::string(version.out.begin(), version.out.end()).rfind("kt46va ", 0), 0u);

    Result overview = Run({"--help"});
    EXPECT_EQ(overview.status, 0);
    std::string text(overview.out.begin(), overview.out.end());
    for (const char* command : {"encode", "decode", "roundtrip"}) {
        EXPECT_NE(text.find(command), std::string::npos) << text;
    }

    struct UsageCase {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const UsageCase& c : std::vector<UsageCase>{
             {{}, "Usage: kt46va"},
             {{"transcode", "a", "b"}, "unknown command 'transcode'"},
             {{"encode", "a.wav"}, "expected IN and OUT, got 1"},
             {{"encode", "--rate", "16000", "a.wav", "b.g729"}, "unknown option --rate"},
             {{"encode", "--format", "amr", "a.wav", "b"}, "--format is g729 or g192"},
             {{"decode", "--rate", "fast", "a", "b.wav"}, "--rate takes a number"},
             {{"roundtrip", "--loss", "101", "a.wav", "b.wav"},
              "--loss takes a number from 0 to 100"},
             {{"roundtrip", "--seed", "-1", "a.wav", "b.wav"}, "--seed takes a number"},
             {{"roundtrip", "--loss"}, "--loss needs a value"},
             {{"roundtrip", "--loss", "nan", "a.wav", "b.wav"},
              "--loss takes a number from 0 to 100, not 'nan'"},
             {{"roundtrip", "--loss=inf", "a.wav", "b.wav"}, "--loss takes a number"},
             {{"decode", "--rate", "999", "a", "b.wav"}, "--rate takes a number from 1000 to"},
             {{"roundtrip", "-x", "a.wav", "b.wav"}, "unknown option -x"},
             {{"--version", "extra"}, "--version takes no other arguments"},
             {{"--version", "encode", "a", "b"}, "--version takes no other arguments"},
             {{"--quiet"}, "unknown option --quiet"},
             {{"encode", "--raw=no", "a.raw", "b.g729"}, "--raw takes no value"},
             {{"roundtrip", "--burst=0", "a.wav", "b.wav"}, "--burst takes no value"},
             {{"encode", "a.wav", ""}, "OUT is an empty name; name a file, or - for standard"},
             {{"decode", "", "b.wav"}, "IN is an empty name; name a file, or - for standard"},
             {{"streams", ""}, "CAPTURE is an empty name"},
             {{"streams", "-q", "call.pcap"}, "unknown option -q"},
             {{"--"}, "Usage: kt46va"},
             {{"--", "encode", "a.wav", "b"}, "unknown command 'encode'"},
             {{"encode", "--", "a.wav"}, "expected IN and OUT, got 1"},
         }) {
        Result result = Run(c.arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// After "--", a name that starts with "-" is a file, wherever the "--" stands among the files.
TEST_F(ToolTest, NamesAfterTwoDashesAreFilesEvenWhenTheyStartWithADash) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("-speech.wav"));
    Bytes expected = EncodeDirect(SpeechClip());
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"encode", "--", "-speech.wav", "-out.g729"},
          {"encode", "-q", "--", "-speech.wav", "-out.g729"},
          {"encode", "./-speech.wav", "--", "-out.g729"}}) {
        fs::remove(Path("-out.g729"));
        Result result = Run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadBytes(Path("-out.g729")), expected);
    }
    // "-" after "--" is still standard output, and an option there is a file name.
    Result toStandardOutput = Run({"encode", "--", "-speech.wav", "-"});
    ASSERT_EQ(toStandardOutput.status, 0) << toStandardOutput.err;
    EXPECT_EQ(toStandardOutput.out, expected);
    Result option = Run({"encode", "--", "--raw", "out.g729"});
    EXPECT_EQ(option.status, 1);
    EXPECT_NE(option.err.find("--raw: cannot open"), std::string::npos) << option.err;
}

// Each command's help describes only what the command has: streams writes no OUT, no temporary
// file and no summary.
TEST_F(ToolTest, HelpDescribesOnlyWhatTheCommandHas) {
    Result streams = Run({"streams", "--help"});
    ASSERT_EQ(streams.status, 0);
    std::string text(streams.out.begin(), streams.out.end());
    for (const char* absent : {"IN and OUT", "temporary", "summary", "--quiet"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
    }
    EXPECT_NE(text.find("CAPTURE may be - for standard input"), std::string::npos) << text;
    for (const char* command : {"encode", "decode", "roundtrip"}) {
        Result help = Run({command, "--help"});
        std::string shown(help.out.begin(), help.out.end());
        for (const char* present : {"-q, --quiet", "temporary file", "interrupted", "summary"}) {
            EXPECT_NE(shown.find(present), std::string::npos) << present << " in\n" << shown;
        }
    }
}

}  // namespace
