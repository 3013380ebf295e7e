// The tool on bitstreams that end inside a frame, and on audio files given as bitstreams: a cut
// stream is decoded up to its last whole frame with one warning, whether its input and output are
// files or pipes; an MP3, tagged or not, is refused.
#include "tool_test_support.h"

namespace {

using namespace kt46va_tool_test;

struct CutCase {
    const char* title;
    bool g192;
    std::size_t wholeFrames;
    std::size_t extraBytes;
    const char* warning;
};

class ToolCutStream : public ToolTest, public testing::WithParamInterface<CutCase> {};

TEST_P(ToolCutStream, DecodesTheWholeFramesToAFileOrAPipeAndWarnsOnce) {
    const CutCase& test = GetParam();
    Frames frames = SplitFrames(EncodeDirect(SpeechClip()));
    frames.resize(test.wholeFrames + 1);
    Bytes stream = test.g192 ? G192Stream(frames) : EncodeDirect(SpeechClip());
    stream.resize((test.g192 ? 164 : 10) * test.wholeFrames + test.extraBytes);
    frames.resize(test.wholeFrames);
    Bytes expected = RawBytes(DecodeDirect(frames));
    std::string name = test.g192 ? "cut.g192" : "cut.g729";
    WriteBytes(Path(name), stream);

    struct Run_ {
        const char* how;
        std::vector<std::string> arguments;
        bool fromStdin;
        bool toStdout;
    };
    for (const Run_& run : {
             Run_{"file to file", {"decode", "--raw", name, "out.raw"}, false, false},
             Run_{"file to a pipe", {"decode", "--raw", name, "-"}, false, true},
             Run_{"pipe to file", {"decode", "--raw", "-", "out.raw"}, true, false},
         }) {
        fs::remove(Path("out.raw"));
        Result result = Run(run.arguments, run.fromStdin ? std::optional(stream) : std::nullopt);
        ASSERT_EQ(result.status, 0) << run.how << ": " << result.err;
        EXPECT_EQ(run.toStdout ? result.out : ReadBytes(Path("out.raw")), expected) << run.how;
        std::string input = run.fromStdin ? "standard input" : name;
        std::string warning = "kt46va: warning: " + input + ": " + test.warning;
        EXPECT_NE(result.err.find(warning), std::string::npos) << run.how << ": " << result.err;
        EXPECT_EQ(result.err.find("warning"), result.err.rfind("warning")) << result.err;
        // The summary ends the run's messages, after the warning.
        EXPECT_LT(result.err.find(warning), result.err.find("kt46va: decoded ")) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCutStream,
    testing::Values(
        CutCase{"PlainByOneByte", false, 30, 1,
                "301 bytes is not a whole number of 10-byte frames: 1 byte left over at byte "
                "offset 300; the 30 whole frames before the cut are kept, its 1 byte left out"},
        CutCase{"PlainByFiveBytes", false, 2, 5,
                "25 bytes is not a whole number of 10-byte frames: 5 bytes left over at byte "
                "offset 20; the 2 whole frames before the cut are kept, its 5 bytes left out"},
        CutCase{"G192InsideAFrame", true, 1, 100,
                "G.192 stream ends inside the frame at byte offset 164 (80 words announced); the "
                "1 whole frame before the cut is kept, its 100 bytes left out"},
        CutCase{"G192InsideAHeader", true, 20, 2,
                "G.192 stream ends inside a frame header at byte offset 3280; the 20 whole "
                "frames before the cut are kept, its 2 bytes left out"}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.title; });

// LAME writes an MP3 without a tag in front, so only its frame headers tell it from frames.
TEST_F(ToolTest, RefusesAnMp3WithOrWithoutATag) {
    WriteSound(Path("speech.mp3"), 8000, 1, Samples(8000, 0),
               SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    Bytes mp3 = ReadBytes(Path("speech.mp3"));
    ASSERT_GT(mp3.size(), 100u);
    Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    Bytes untagged = mp3;
    if (mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3') {
        // The tag's size is four 7-bit bytes, after the 10-byte header.
        std::size_t size = 10 + (std::size_t{mp3[6]} << 21 | std::size_t{mp3[7]} << 14 |
                                 std::size_t{mp3[8]} << 7 | mp3[9]);
        untagged.erase(untagged.begin(), untagged.begin() + static_cast<std::ptrdiff_t>(size));
    }
    ASSERT_EQ(untagged[0], 0xFF);
    for (const auto& [name, bytes] :
         {std::pair{"tagged.g729", tagged}, std::pair{"untagged.g729", untagged}}) {
        WriteBytes(Path(name), bytes);
        Result result = Run({"decode", name, "out.wav"});
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_NE(result.err.find(std::string(name) + ": looks like an audio file (MP3)"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(Path("out.wav"))) << name;
        // Given as frames, it is decoded as frames all the same.
        Result forced = Run({"decode", "--format", "g729", name, "out.raw"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(fs::file_size(Path("out.raw")), bytes.size() / 10 * 80 * 2) << name;
    }
}

// A file named as a capture that holds none is not taken for frames.
TEST_F(ToolTest, RefusesAFileNamedAsACaptureThatIsNone) {
    WriteBytes(Path("call.pcap"), Bytes(200, 0x33));
    Result result = Run({"decode", "call.pcap", "out.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("call.pcap: is named as a packet capture but is none"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Run({"decode", "--format", "g729", "call.pcap", "out.wav"}).status, 0);
}

}  // namespace
