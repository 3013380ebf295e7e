// The encoder level (--quality) and the concealment of lost frames (--concealment) of the tool:
// each choice reaches the companion library, and the tool's output is the library's own at
// that choice, aligned and as long as with the defaults.
#include "kt46va32ext.h"
#include "tool_test_support.h"

namespace kt46va_tool_test {
namespace {

using CodingChoiceTest = ToolTest;

const char* const kLevels[] = {"standard", "high", "best"};

// What the companion library's encoder gives at a level, the last frame completed with zeros.
Bytes EncodeAtLevel(const Samples& samples, const char* levelName) {
    std::int32_t level = -1;
    EXPECT_EQ(KT46VAX_LevelFromName(levelName, &level), CODEC_OK);
    KT46VAX_Handle codec = nullptr;
    EXPECT_EQ(KT46VAX_CodecOpen(&codec, level, nullptr, nullptr), CODEC_OK);
    Bytes bytes;
    for (std::size_t start = 0; start < samples.size(); start += 80) {
        kt46va::Speech frame{};
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start),
                    std::min<std::size_t>(80, samples.size() - start), frame.begin());
        kt46va::Frame coded{};
        std::int32_t count = 0;
        EXPECT_EQ(KT46VAX_SpeechEncode(codec, frame.data(), coded.data(), &count), CODEC_OK);
        bytes.insert(bytes.end(), coded.begin(), coded.end());
    }
    KT46VAX_CodecClose(codec);
    return bytes;
}

// What a receiver of the companion library gives for the frames, everything it held flushed.
Samples ReceiveDirect(const Frames& frames, const char* concealmentName) {
    std::int32_t concealment = -1;
    EXPECT_EQ(KT46VAX_ConcealmentFromName(concealmentName, &concealment), CODEC_OK);
    KT46VAX_ReceiverHandle receiver = nullptr;
    EXPECT_EQ(KT46VAX_ReceiverOpen(&receiver, concealment, nullptr, nullptr), CODEC_OK);
    Samples samples;
    kt46va::Speech speech{};
    std::int32_t count = 0;
    for (const std::optional<kt46va::Frame>& frame : frames) {
        KT46VAX_ReceiverPush(receiver, frame ? frame->data() : nullptr, speech.data(), &count);
        samples.insert(samples.end(), speech.begin(), speech.begin() + count);
    }
    while (KT46VAX_ReceiverFlush(receiver, speech.data(), &count) == CODEC_OK && count > 0) {
        samples.insert(samples.end(), speech.begin(), speech.begin() + count);
    }
    KT46VAX_ReceiverClose(receiver);
    return samples;
}

TEST_F(CodingChoiceTest, EachQualityReachesTheEncoderAndIsNamedInTheSummary) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    Samples speech = SpeechClip();
    Result standard = Run({"encode", "--quality", "standard", "speech.wav", "-"});
    ASSERT_EQ(standard.status, 0) << standard.err;
    EXPECT_EQ(standard.out, EncodeDirect(speech)) << "the standard level is today's encoder";
    for (const char* level : kLevels) {
        SCOPED_TRACE(level);
        bool named = std::string(level) != "standard";
        std::string note = std::string("quality ") + level;
        Result encoded = Run({"encode", "--quality", level, "speech.wav", "-"});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        EXPECT_EQ(encoded.out, EncodeAtLevel(speech, level));
        // Each higher level searches for other frames: a level lost on the way would show.
        EXPECT_EQ(encoded.out != standard.out, named);
        EXPECT_EQ(encoded.err.find(note) != std::string::npos, named) << encoded.err;

        // A roundtrip decodes the frames of that level; a capture carries them.
        Result coded = Run({"roundtrip", "--raw", "--quality", level, "-", "-"}, RawBytes(speech));
        ASSERT_EQ(coded.status, 0) << coded.err;
        Samples padded = speech;
        padded.resize((speech.size() / 80 + 2) * 80, 0);
        Samples decoded = DecodeDirect(SplitFrames(EncodeAtLevel(padded, level)));
        EXPECT_EQ(FromRawBytes(coded.out),
                  Samples(decoded.begin() + kDelay, decoded.begin() + kDelay +
                                                        static_cast<std::ptrdiff_t>(speech.size())));
        EXPECT_EQ(coded.err.find(note) != std::string::npos, named) << coded.err;
        Result captured = Run({"encode", "--quality", level, "speech.wav", "call.pcap"});
        ASSERT_EQ(captured.status, 0) << captured.err;
        EXPECT_EQ(captured.err.find(note) != std::string::npos, named) << captured.err;
        Result fromCapture = Run({"decode", "-q", "--raw", "call.pcap", "-"});
        ASSERT_EQ(fromCapture.status, 0) << fromCapture.err;
        EXPECT_EQ(FromRawBytes(fromCapture.out),
                  DecodeDirect(SplitFrames(EncodeAtLevel(speech, level))));
    }
}

TEST_F(CodingChoiceTest, AnUnknownChoiceIsACommandLineError) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"encode", "--quality", "fast", "a.wav", "b.g729"},
         "kt46va encode: --quality is standard, high or best, not 'fast'"},
        {{"roundtrip", "--quality", "Best", "a.wav", "b.wav"},
         "kt46va roundtrip: --quality is standard, high or best, not 'Best'"},
        {{"decode", "--concealment", "plc", "a.g192", "b.wav"},
         "kt46va decode: --concealment is standard or enhanced, not 'plc'"},
        {{"roundtrip", "--concealment", "", "a.wav", "b.wav"},
         "kt46va roundtrip: --concealment is standard or enhanced, not ''"},
        {{"decode", "--quality", "high", "a.g192", "b.wav"},
         "kt46va decode: unknown option --quality"},
        {{"encode", "--concealment", "enhanced", "a.wav", "b.g729"},
         "kt46va encode: unknown option --concealment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        Result result = Run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
        EXPECT_TRUE(Snapshot().empty());
    }
    for (const char* command : {"encode", "decode", "roundtrip"}) {
        Result shown = Run({command, "--help"});
        std::string text(shown.out.begin(), shown.out.end());
        EXPECT_EQ(text.find("--quality LEVEL") != std::string::npos,
                  std::string(command) != "decode");
        EXPECT_EQ(text.find("recovers sooner after a gap, at the cost of 10 ms") !=
                      std::string::npos,
                  std::string(command) != "encode");
    }
}

// A G.192 stream with single losses, a burst, and a loss in the last frame, which the enhanced
// concealment holds back until the end.
Frames LossyFrames() {
    Frames frames = SplitFrames(EncodeDirect(SpeechClip()));
    for (std::size_t i : {std::size_t{30}, std::size_t{31}, std::size_t{32}, std::size_t{100},
                          std::size_t{400}, frames.size() - 1}) {
        frames[i].reset();
    }
    return frames;
}

Bytes G192WithLosses(const Frames& frames) {
    Bytes bytes;
    for (const std::optional<kt46va::Frame>& frame : frames) {
        Bytes one = frame ? G192Frame(*frame) : G192Frame(kt46va::Frame{}, 0x6B20);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

TEST_F(CodingChoiceTest, DecodeConcealsAsTheReceiverDoesAndWritesEveryFrame) {
    Frames frames = LossyFrames();
    WriteBytes(Path("lossy.g192"), G192WithLosses(frames));
    Result standard = Run({"decode", "--raw", "--concealment", "standard", "lossy.g192", "-"});
    ASSERT_EQ(standard.status, 0) << standard.err;
    EXPECT_EQ(FromRawBytes(standard.out), DecodeDirect(frames)) << "standard is today's decoder";
    for (const char* concealment : {"standard", "enhanced"}) {
        SCOPED_TRACE(concealment);
        for (const char* input : {"lossy.g192", "-"}) {
            Result decoded = Run({"decode", "--raw", "--concealment", concealment, input, "-"},
                                 ReadBytes(Path("lossy.g192")));
            ASSERT_EQ(decoded.status, 0) << decoded.err;
            Samples samples = FromRawBytes(decoded.out);
            EXPECT_EQ(samples.size(), frames.size() * 80);
            EXPECT_EQ(samples, ReceiveDirect(frames, concealment));
            EXPECT_EQ(decoded.err.find("enhanced concealment") != std::string::npos,
                      std::string(concealment) == "enhanced")
                << decoded.err;
        }
    }
    // A WAV file holds every frame as well, its header counting them.
    ASSERT_EQ(Run({"decode", "--concealment", "enhanced", "lossy.g192", "out.wav"}).status, 0);
    EXPECT_EQ(ReadSound(Path("out.wav")).samples, ReceiveDirect(frames, "enhanced"));
}

TEST_F(CodingChoiceTest, CaptureDecodingTakesTheConcealment) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"roundtrip", "-q", "--loss", "10", "--seed", "3", "speech.wav", "lossy.pcap"})
                  .status,
              0);
    Result standard = Run({"decode", "--raw", "lossy.pcap", "-"});
    ASSERT_EQ(standard.status, 0) << standard.err;
    Result enhanced = Run({"decode", "--raw", "--concealment", "enhanced", "lossy.pcap", "-"});
    ASSERT_EQ(enhanced.status, 0) << enhanced.err;
    EXPECT_EQ(enhanced.out.size(), standard.out.size());
    EXPECT_NE(enhanced.out, standard.out) << "the concealment did not reach the receiver";
    EXPECT_NE(enhanced.err.find("enhanced concealment"), std::string::npos) << enhanced.err;
    std::optional<long> lost = LostFramesInSummary(enhanced.err);
    ASSERT_TRUE(lost.has_value()) << enhanced.err;
    EXPECT_GT(*lost, 0);
    EXPECT_EQ(lost, LostFramesInSummary(standard.err));

    // A roundtrip into a capture decodes nothing, so a concealment does nothing there.
    Result written = Run({"roundtrip", "-q", "--concealment", "enhanced", "--seed", "3",
                          "speech.wav", "again.pcap"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.err.find("warning: --concealment has no effect when OUT is a capture"),
              std::string::npos)
        << written.err;
}

TEST_F(CodingChoiceTest, RoundtripWithEnhancedConcealmentStaysAlignedAndAsLong) {
    Samples speech = SpeechClip();
    for (std::size_t length : {speech.size(), std::size_t{80}, std::size_t{37}}) {
        SCOPED_TRACE(length);
        Bytes input = RawBytes(Samples(speech.begin(),
                                       speech.begin() + static_cast<std::ptrdiff_t>(length)));
        Result standard = Run({"roundtrip", "--raw", "-", "-"}, input);
        ASSERT_EQ(standard.status, 0) << standard.err;
        Result enhanced = Run({"roundtrip", "--raw", "--concealment", "enhanced", "-", "-"}, input);
        ASSERT_EQ(enhanced.status, 0) << enhanced.err;
        // Nothing lost: every concealment gives the decoder's samples, in the same place.
        EXPECT_EQ(enhanced.out, standard.out);
    }
    // With losses the output is as long as the input, and until the first loss it is the
    // standard receiver's: a frame of delay left in would shift all of it.
    Bytes input = RawBytes(speech);
    Result clean = Run({"roundtrip", "--raw", "-", "-"}, input);
    for (const char* burst : {"", "--burst"}) {
        SCOPED_TRACE(burst);
        std::vector<std::string> lossy{"roundtrip", "--raw", "--loss", "5", "--seed", "11"};
        if (*burst != '\0') {
            lossy.push_back(burst);
        }
        std::vector<std::string> standardRun = lossy;
        standardRun.insert(standardRun.end(), {"-", "-"});
        std::vector<std::string> enhancedRun = lossy;
        enhancedRun.insert(enhancedRun.end(), {"--concealment", "enhanced", "-", "-"});
        Result standard = Run(standardRun, input);
        Result enhanced = Run(enhancedRun, input);
        ASSERT_EQ(enhanced.status, 0) << enhanced.err;
        ASSERT_EQ(enhanced.out.size(), input.size());
        EXPECT_EQ(LostFramesInSummary(enhanced.err), LostFramesInSummary(standard.err));
        EXPECT_NE(enhanced.err.find("enhanced concealment, seed 11"), std::string::npos)
            << enhanced.err;
        auto firstLoss = std::mismatch(standard.out.begin(), standard.out.end(), clean.out.begin());
        ASSERT_NE(firstLoss.first, standard.out.end()) << "no frame was lost";
        std::ptrdiff_t before = firstLoss.first - standard.out.begin();
        EXPECT_TRUE(std::equal(enhanced.out.begin(), enhanced.out.begin() + before,
                               standard.out.begin()));
        EXPECT_NE(enhanced.out, standard.out) << "the concealment did not reach the receiver";
    }
}

}  // namespace
}  // namespace kt46va_tool_test
