// The tool's commands on packet captures, run as a user runs them, on captures that the tool
// writes itself. Captures from another producer are tested with Scapy (captures/).
#include "tool_test_support.h"

namespace kt46va_tool_test {
namespace {

using CaptureTest = ToolTest;

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const Bytes& bytes) {
    std::vector<std::string> lines;
    std::string text = Text(bytes);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_F(CaptureTest, EncodedCaptureDecodesToTheLibrarysSpeechFromAFileOrAPipe) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    Frames frames = SplitFrames(EncodeDirect(SpeechClip()));
    Samples expected = DecodeDirect(frames);
    for (const char* ptime : {"10", "30", "100"}) {
        SCOPED_TRACE(ptime);
        Result encoded =
            Run({"encode", "--ptime", ptime, "--seed", "4", "speech.wav", "call.pcap"});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        std::size_t perPacket = static_cast<std::size_t>(std::stoi(ptime)) / 10;
        std::string packets = std::to_string((frames.size() + perPacket - 1) / perPacket);
        EXPECT_NE(encoded.err.find(packets + " packets written"), std::string::npos) << encoded.err;
        EXPECT_EQ(encoded.err.find("lost"), std::string::npos) << "encoding loses no frames";

        Result listed = Run({"streams", "call.pcap"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::vector<std::string> lines = Lines(listed.out);
        ASSERT_EQ(lines.size(), 1u) << Text(listed.out);
        EXPECT_NE(lines[0].find("127.0.0.1:5004 -> 127.0.0.1:5004, payload type 18 (G.729), " +
                                packets + " packets, 0 lost, 0 duplicated, 0 reordered"),
                  std::string::npos)
            << lines[0];

        ASSERT_EQ(Run({"decode", "-q", "call.pcap", "file.raw"}).status, 0);
        EXPECT_EQ(FromRawBytes(ReadBytes(Path("file.raw"))), expected);
        Result piped = Run({"decode", "-q", "-", "pipe.raw"}, ReadBytes(Path("call.pcap")));
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(FromRawBytes(ReadBytes(Path("pipe.raw"))), expected);
    }
}

TEST_F(CaptureTest, SeedRepeatsTheStreamAndRoundtripLeavesOutTheLostPackets) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"encode", "-q", "--seed", "8", "speech.wav", "a.pcap"}).status, 0);
    ASSERT_EQ(Run({"encode", "-q", "--seed", "8", "speech.wav", "b.pcap"}).status, 0);
    ASSERT_EQ(Run({"encode", "-q", "--seed", "9", "speech.wav", "c.pcap"}).status, 0);
    std::string a = Lines(Run({"streams", "a.pcap"}).out).at(0);
    EXPECT_EQ(a, Lines(Run({"streams", "b.pcap"}).out).at(0));
    EXPECT_NE(a.substr(0, 10), Lines(Run({"streams", "c.pcap"}).out).at(0).substr(0, 10));

    Result lossy = Run({"roundtrip", "--loss", "30", "--seed", "8", "speech.wav", "lossy.pcap"});
    ASSERT_EQ(lossy.status, 0) << lossy.err;
    std::string listed = Lines(Run({"streams", "lossy.pcap"}).out).at(0);
    EXPECT_EQ(listed.substr(0, 10), a.substr(0, 10)) << "the same seed gives the same SSRC";
    std::size_t lostAt = lossy.err.find(" packets lost");
    ASSERT_NE(lostAt, std::string::npos) << lossy.err;
    std::size_t countAt = lossy.err.rfind(' ', lostAt - 1) + 1;
    std::string lost = lossy.err.substr(countAt, lostAt - countAt);
    EXPECT_GT(std::stoi(lost), 0);
    // Packets lost in the middle are missing from the sequence; lost ones at the end are not
    // known to the receiver.
    EXPECT_NE(listed.find(", " + lost + " lost,"), std::string::npos) << listed << lossy.err;
}

TEST_F(CaptureTest, MistakesEndWithOneErrorLineAndNoOutput) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"encode", "-q", "speech.wav", "call.pcap"}).status, 0);
    Bytes capture = ReadBytes(Path("call.pcap"));
    Bytes tokenRing = capture;
    tokenRing[20] = 6;  // the link type in the file header
    WriteBytes(Path("token-ring.pcap"), tokenRing);
    WriteBytes(Path("header-only.pcap"), Bytes(capture.begin(), capture.begin() + 24));
    WriteBytes(Path("frames.g729"), Bytes(100, 0x55));

    struct MistakeCase {
        std::vector<std::string> arguments;
        std::string message;
        int status = 1;
    };
    for (const MistakeCase& c : std::vector<MistakeCase>{
             {{"decode", "token-ring.pcap", "out.wav"}, "link type 6"},
             {{"streams", "token-ring.pcap"}, "link type 6"},
             {{"decode", "header-only.pcap", "out.wav"}, "holds no RTP packets among its 0"},
             {{"decode", "--payload-type", "97", "call.pcap", "out.wav"}, "no G.729 stream"},
             {{"decode", "--ssrc", "0x1", "call.pcap", "out.wav"}, "no G.729 stream with the SSRC"},
             {{"decode", "--all", "call.pcap", "-"}, "--all writes a file per stream"},
             {{"decode", "--format", "pcap", "frames.g729", "out.wav"}, "not a packet capture"},
             {{"streams", "frames.g729"}, "not a packet capture"},
             {{"streams", "call.pcap", "out.txt"}, "expected CAPTURE, got 2 file names", 2},
             {{"decode", "--ssrc", "0x1g", "call.pcap", "out.wav"}, "--ssrc takes", 2},
             {{"decode", "--ssrc", "4294967296", "call.pcap", "out.wav"}, "--ssrc takes", 2},
             {{"decode", "--payload-type", "128", "call.pcap", "out.wav"}, "0 to 127", 2},
             {{"encode", "--ptime", "15", "speech.wav", "out.pcap"}, "a multiple of 10", 2},
             {{"encode", "--ptime", "110", "speech.wav", "out.pcap"}, "10 to 100", 2},
             {{"encode", "--src-port", "1023", "speech.wav", "out.pcap"}, "1024 to 65535", 2},
             {{"roundtrip", "--dst-port", "65536", "speech.wav", "out.pcap"}, "1024 to 65535", 2},
             {{"decode", "--max-gap", "0", "call.pcap", "out.wav"}, "1 to 86400", 2},
             {{"decode", "--from", "192.0.2.1:", "call.pcap", "out.wav"}, "--from takes", 2},
             {{"decode", "--from", "192.0.2.1", "call.pcap", "out.wav"},
              "no G.729 stream from 192.0.2.1"},
         }) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        std::map<std::string, Bytes> before = Snapshot();
        Result result = Run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(CaptureTest, CaptureOptionsWithoutACaptureWarnAndChangeNothing) {
    fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
    ASSERT_EQ(Run({"encode", "-q", "speech.wav", "plain.g729"}).status, 0);
    ASSERT_EQ(Run({"decode", "-q", "plain.g729", "plain.wav"}).status, 0);
    ASSERT_EQ(Run({"roundtrip", "-q", "speech.wav", "plain-roundtrip.wav"}).status, 0);
    struct UnusedCase {
        std::vector<std::string> arguments;
        std::vector<std::string> warnings;
        const char* output;
        const char* same;
    };
    for (const UnusedCase& c : std::vector<UnusedCase>{
             {{"encode", "--seed", "3", "--ptime", "30", "--src-port", "9000", "speech.wav",
               "out.g729"},
              {"--seed", "--ptime", "--src-port"},
              "out.g729",
              "plain.g729"},
             {{"decode", "--ssrc", "0x10", "--all", "--payload-type", "96", "--from", "5004",
               "--max-gap", "5", "plain.g729", "out.wav"},
              {"--ssrc", "--all", "--payload-type", "--from", "--max-gap"},
              "out.wav",
              "plain.wav"},
             {{"roundtrip", "--dst-port", "9000", "--format", "g729", "speech.wav", "out.wav"},
              {"--dst-port", "--format"},
              "out.wav",
              "plain-roundtrip.wav"},
         }) {
        SCOPED_TRACE(c.arguments[0]);
        Result result = Run(c.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const std::string& option : c.warnings) {
            EXPECT_NE(result.err.find("warning: " + option), std::string::npos) << result.err;
        }
        EXPECT_EQ(ReadBytes(Path(c.output)), ReadBytes(Path(c.same)));
    }
}

TEST_F(CaptureTest, HelpDescribesTheCaptureOptionsAndTheirRanges) {
    struct HelpCase {
        const char* command;
        std::vector<std::string> phrases;
    };
    for (const HelpCase& c : std::vector<HelpCase>{
             {"streams", {"Usage: kt46va streams", "--payload-type N", "0 to 127"}},
             {"decode",
              {"--ssrc SSRC", "--from SENDER", "--all", "--payload-type N", "--max-gap S",
               "1 to 86400", "packet capture", "timestamp jump"}},
             {"encode", {"--ptime MS", "10 to 100", "--src-port N", "1024 to 65535", "--seed N"}},
             {"roundtrip", {"--ptime MS", "--dst-port N", "lost packets missing"}},
         }) {
        SCOPED_TRACE(c.command);
        Result help = Run({c.command, "--help"});
        EXPECT_EQ(help.status, 0);
        for (const std::string& phrase : c.phrases) {
            EXPECT_NE(Text(help.out).find(phrase), std::string::npos) << phrase;
        }
    }
    EXPECT_NE(Text(Run({"--help"}).out).find("streams"), std::string::npos);
}

}  // namespace
}  // namespace kt46va_tool_test
