#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/audio_signature.h"
#include "formats/bitstream.h"
#include "formats/capture_signature.h"
#include "formats/format_error.h"

namespace {

using kt46va::Frame;
using kt46va::formats::AppendFrame;
using kt46va::formats::AppendLostG192Frame;
using kt46va::formats::AudioFormatStarting;
using kt46va::formats::BitstreamContents;
using kt46va::formats::BitstreamFormat;
using kt46va::formats::BitstreamReader;
using kt46va::formats::FormatError;
using kt46va::formats::ReadBitstream;
using kt46va::formats::WriteBitstream;
using Bytes = std::vector<std::uint8_t>;

BitstreamReader ReaderOf(const Bytes& bytes, std::optional<BitstreamFormat> format = {}) {
    auto position = std::make_shared<std::size_t>(0);
    auto source = [bytes, position](void* buffer, std::size_t count) {
        std::size_t taken = std::min(count, bytes.size() - *position);
        if (taken > 0) {
            std::memcpy(buffer, bytes.data() + *position, taken);
        }
        *position += taken;
        return taken;
    };
    return BitstreamReader(source, "input", static_cast<std::int64_t>(bytes.size()), format);
}

std::vector<std::optional<Frame>> ReadAll(BitstreamReader reader) {
    std::vector<std::optional<Frame>> frames;
    std::optional<Frame> frame;
    while (reader.next(frame)) {
        frames.push_back(frame);
    }
    return frames;
}

Frame Numbered(std::uint8_t first) {
    Frame frame;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(first + 37 * i);
    }
    return frame;
}

Bytes Written(const std::vector<Frame>& frames, BitstreamFormat format) {
    Bytes bytes;
    for (const Frame& frame : frames) {
        AppendFrame(frame, format, bytes);
    }
    return bytes;
}

Bytes ByteSwapped(Bytes bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes Cut(Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// A G.192 frame header with a length of its own and that many bit words, all 1.
Bytes G192Header(std::uint16_t sync, std::uint16_t length) {
    Bytes bytes = {static_cast<std::uint8_t>(sync & 0xFF), static_cast<std::uint8_t>(sync >> 8),
                   static_cast<std::uint8_t>(length & 0xFF),
                   static_cast<std::uint8_t>(length >> 8)};
    bytes.resize(bytes.size() + 2 * std::size_t{length});
    for (std::size_t at = 4; at < bytes.size(); at += 2) {
        bytes[at] = 0x81;
    }
    return bytes;
}

Bytes LostG192(const Frame& frame) {
    Bytes bytes;
    AppendLostG192Frame(frame, bytes);
    return bytes;
}

// MPEG-1 Layer III at 128 kbit/s and 44100 Hz, unpadded: frames of 417 bytes.
Bytes MpegFrames(std::size_t count) {
    Bytes bytes;
    for (std::size_t n = 0; n < count; ++n) {
        Bytes frame(417, 0x55);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x44;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

const Frame kA = Numbered(1);
const Frame kB = Numbered(200);
const Frame kC = Numbered(77);
const Frame kZero{};
const Bytes kPlain = Written({kA, kB, kC}, BitstreamFormat::g729);
const Bytes kG192 = Joined(
    {Written({kA}, BitstreamFormat::g192), LostG192(kB), Written({kC}, BitstreamFormat::g192)});
const Bytes kWav = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};

struct ReadCase {
    const char* name;
    Bytes bytes;
    std::optional<BitstreamFormat> given;
    BitstreamFormat format;
    std::vector<std::optional<Frame>> frames;
    std::int64_t cutBytes;     // 0: the stream ends after a whole frame
    const char* warning = "";  // part of the warning about the cut
};

class BitstreamRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BitstreamRead, GivesTheFramesTheLostOnesAndTheCut) {
    const ReadCase& test = GetParam();
    BitstreamReader reader = ReaderOf(test.bytes, test.given);
    EXPECT_EQ(reader.format(), test.format);
    std::vector<std::optional<Frame>> frames;
    std::optional<Frame> frame;
    while (reader.next(frame)) {
        frames.push_back(frame);
    }
    EXPECT_FALSE(reader.next(frame)) << "the end stays the end";
    EXPECT_EQ(frames, test.frames);
    EXPECT_EQ(reader.cut() ? reader.cut()->bytes : 0, test.cutBytes);
    EXPECT_NE(reader.cutWarning().find(test.warning), std::string::npos) << reader.cutWarning();
    EXPECT_EQ(reader.cutWarning().empty(), test.cutBytes == 0) << reader.cutWarning();

    // The whole-buffer reading gives the same.
    BitstreamContents contents = ReadBitstream(test.bytes, test.given, "input");
    EXPECT_EQ(contents.format, test.format);
    ASSERT_EQ(contents.lost.size(), test.frames.size());
    ASSERT_EQ(contents.frames.size(), 10 * test.frames.size());
    for (std::size_t n = 0; n < test.frames.size(); ++n) {
        EXPECT_EQ(contents.lost[n], test.frames[n] ? 0 : 1) << "frame " << n;
        Frame bytes;
        std::copy_n(contents.frames.begin() + static_cast<std::ptrdiff_t>(10 * n), 10,
                    bytes.begin());
        EXPECT_EQ(bytes, test.frames[n].value_or(kZero)) << "frame " << n;
    }
    EXPECT_EQ(contents.warning, reader.cutWarning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitstreamRead,
    testing::Values(
        ReadCase{"Plain", kPlain, {}, BitstreamFormat::g729, {kA, kB, kC}, 0},
        ReadCase{"G192WithALostFrame", kG192, {}, BitstreamFormat::g192, {kA, {}, kC}, 0},
        ReadCase{"G192BigEndian", ByteSwapped(kG192), {}, BitstreamFormat::g192, {kA, {}, kC}, 0},
        // The lost-frame sync word alone must show the byte order.
        ReadCase{"G192BigEndianStartingWithALostFrame",
                 ByteSwapped(Joined({LostG192(kB), Written({kA}, BitstreamFormat::g192)})),
                 {},
                 BitstreamFormat::g192,
                 {{}, kA},
                 0},
        ReadCase{"G192BigEndianGiven",
                 ByteSwapped(kG192),
                 BitstreamFormat::g192,
                 BitstreamFormat::g192,
                 {kA, {}, kC},
                 0},
        // Frames of other lengths are lost, and the next frame is found after them.
        ReadCase{"G192LengthsOtherThan80",
                 Joined({G192Header(0x6B21, 0), G192Header(0x6B21, 3), G192Header(0x6B21, 81),
                         Written({kC}, BitstreamFormat::g192)}),
                 {},
                 BitstreamFormat::g192,
                 {{}, {}, {}, kC},
                 0},
        ReadCase{"G192BigEndianLengthsOtherThan80",
                 ByteSwapped(Joined({G192Header(0x6B21, 7), Written({kA}, BitstreamFormat::g192),
                                     G192Header(0x6B20, 300)})),
                 {},
                 BitstreamFormat::g192,
                 {{}, kA, {}},
                 0},
        // A length above 80 in the first frame is no G.192 stream.
        ReadCase{"SyncWordWithALengthAbove80IsPlain",
                 Joined({{0x21, 0x6B, 81, 0, 1, 2, 3, 4, 5, 6}}),
                 {},
                 BitstreamFormat::g729,
                 {Frame{0x21, 0x6B, 81, 0, 1, 2, 3, 4, 5, 6}},
                 0},
        ReadCase{"G192ReadAsPlainWhenSoGiven",
                 Cut(kG192, 20),
                 BitstreamFormat::g729,
                 BitstreamFormat::g729,
                 {Frame{0x21, 0x6B, 80, 0, 0x7F, 0, 0x7F, 0, 0x7F, 0},
                  Frame{0x7F, 0, 0x7F, 0, 0x7F, 0, 0x7F, 0, 0x81, 0}},
                 0},
        ReadCase{"AudioFileReadAsFramesWhenSoGiven",
                 Cut(Joined({kWav, kWav}), 20),
                 BitstreamFormat::g729,
                 BitstreamFormat::g729,
                 {Frame{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A'},
                  Frame{'V', 'E', 'f', 'm', 't', ' ', 'R', 'I', 'F', 'F'}},
                 0},
        ReadCase{"PlainCutByOneByte",
                 Joined({kPlain, {9}}),
                 {},
                 BitstreamFormat::g729,
                 {kA, kB, kC},
                 1,
                 "input: 31 bytes is not a whole number of 10-byte frames: 1 byte left over at "
                 "byte offset 30; the 3 whole frames before the cut are kept, its 1 byte left "
                 "out"},
        ReadCase{"PlainCutByNineBytes",
                 Cut(kPlain, 19),
                 {},
                 BitstreamFormat::g729,
                 {kA},
                 9,
                 "input: 19 bytes is not a whole number of 10-byte frames: 9 bytes left over at "
                 "byte offset 10; the 1 whole frame before the cut is kept, its 9 bytes left out"},
        ReadCase{"G192CutInAHeader",
                 Cut(kG192, 2 * 164 + 3),
                 {},
                 BitstreamFormat::g192,
                 {kA, {}},
                 3,
                 "input: G.192 stream ends inside a frame header at byte offset 328; the 2 whole "
                 "frames before the cut are kept, its 3 bytes left out"},
        ReadCase{"G192CutInAFrame",
                 Cut(kG192, 164 + 100),
                 {},
                 BitstreamFormat::g192,
                 {kA},
                 100,
                 "input: G.192 stream ends inside the frame at byte offset 164 (80 words "
                 "announced); the 1 whole frame before the cut is kept, its 100 bytes left out"},
        ReadCase{"G192BigEndianCutInAFrame",
                 Cut(ByteSwapped(kG192), 3 * 164 - 1),
                 {},
                 BitstreamFormat::g192,
                 {kA, {}},
                 163,
                 "at byte offset 328 (80 words announced)"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    Bytes bytes;
    const char* reason;
};

class BitstreamRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(BitstreamRefused, WithAFormatErrorNamingTheInput) {
    const RefusedCase& test = GetParam();
    for (bool whole : {false, true}) {
        try {
            if (whole) {
                ReadBitstream(test.bytes, std::nullopt, "input");
            } else {
                ReadAll(ReaderOf(test.bytes));
            }
            ADD_FAILURE() << "not refused";
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos)
                << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitstreamRefused,
    testing::Values(
        RefusedCase{"Empty", {}, "input: is empty"},
        RefusedCase{"Wav", kWav, "input: looks like an audio file (WAV), not a bitstream"},
        RefusedCase{"Mp3WithAnId3Tag",
                    Joined({{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, MpegFrames(2)}),
                    "looks like an audio file (MP3)"},
        RefusedCase{"Mp3WithoutATag", MpegFrames(3), "looks like an audio file (MP3)"},
        RefusedCase{"Mp3OfTwoFramesOnly", MpegFrames(2), "looks like an audio file (MP3)"},
        RefusedCase{"LessThanOneFrame",
                    {'R', 'I', 'F', 'F', 0},
                    "input: 5 bytes is not a whole number of 10-byte frames: 5 bytes left over "
                    "at byte offset 0; it holds no whole frame"},
        RefusedCase{"G192FirstFrameCut", Cut(kG192, 100),
                    "input: G.192 stream ends inside the frame at byte offset 0 (80 words "
                    "announced); it holds no whole frame"},
        RefusedCase{"G192WithoutSyncWord", Joined({Cut(kG192, 164), Bytes(164, 0)}),
                    "input: no G.192 sync word at byte offset 164"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Bitstream, ReadsWhatItWritesInEitherFormatAndByteOrder) {
    std::vector<Frame> frames = {Numbered(1), Numbered(200), Numbered(77)};
    Bytes g192 = Written(frames, BitstreamFormat::g192);
    for (const Bytes& bytes : {Written(frames, BitstreamFormat::g729), g192, ByteSwapped(g192)}) {
        std::vector<std::optional<Frame>> read = ReadAll(ReaderOf(bytes));
        ASSERT_EQ(read.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(read[i], frames[i]) << "frame " << i;
        }
    }
}

TEST(Bitstream, RefusesEmptyInputAndAudioFiles) {
    for (const auto& [bytes, reason] : std::vector<std::pair<Bytes, std::string>>{
             {{}, "input: is empty"}, {kWav, "looks like an audio file"}}) {
        try {
            ReadAll(ReaderOf(bytes));
            ADD_FAILURE() << reason;
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

// A long big-endian stream is read frame for frame, not as plain frames of its words.
TEST(Bitstream, ReadsALongBigEndianStreamFrameForFrame) {
    std::vector<Frame> frames;
    for (int n = 0; n < 1080; ++n) {
        frames.push_back(Numbered(static_cast<std::uint8_t>(n)));
    }
    BitstreamContents contents = ReadBitstream(ByteSwapped(Written(frames, BitstreamFormat::g192)));
    EXPECT_EQ(contents.format, BitstreamFormat::g192);
    EXPECT_EQ(contents.lost.size(), 1080u);
    EXPECT_EQ(contents.frames, Written(frames, BitstreamFormat::g729));
}

TEST(Bitstream, WritesG192WithLostFramesAndPlainFrames) {
    Bytes frames = kPlain;
    Bytes lost = {0, 1, 0};
    EXPECT_EQ(WriteBitstream(frames, lost, BitstreamFormat::g192), kG192);
    EXPECT_EQ(WriteBitstream(frames, {}, BitstreamFormat::g192),
              Written({kA, kB, kC}, BitstreamFormat::g192));
    EXPECT_EQ(WriteBitstream(frames, Bytes{0, 0, 0}, BitstreamFormat::g729), kPlain);
    EXPECT_EQ(WriteBitstream({}, {}, BitstreamFormat::g192), Bytes{});

    // Each frame is 82 little-endian words: sync, length and one word a bit, first bit first.
    Bytes g192 =
        WriteBitstream(Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, {}, BitstreamFormat::g192);
    ASSERT_EQ(g192.size(), 164u);
    EXPECT_EQ(Bytes(g192.begin(), g192.begin() + 8), (Bytes{0x21, 0x6B, 80, 0, 0x81, 0, 0x7F, 0}));
    EXPECT_EQ(Bytes(g192.end() - 4, g192.end()), (Bytes{0x7F, 0, 0x81, 0}));
}

TEST(Bitstream, RefusesToWriteWhatItCannot) {
    struct Refused {
        Bytes frames;
        Bytes lost;
        BitstreamFormat format;
        const char* reason;
    };
    for (const Refused& test : {
             Refused{Bytes(15), {}, BitstreamFormat::g192, "15 bytes is not a whole number"},
             Refused{Bytes(20), {0}, BitstreamFormat::g192, "lost has 1 entries for 2 frames"},
             Refused{Bytes(20), {0, 1}, BitstreamFormat::g729, "cannot mark a frame lost"},
             Refused{Bytes(20), {}, BitstreamFormat::pcap, "as g729 or g192"},
         }) {
        try {
            WriteBitstream(test.frames, test.lost, test.format);
            ADD_FAILURE() << test.reason;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos)
                << error.what();
        }
    }
}

Bytes FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Real coded speech never starts as an audio file does, from whichever frame it is cut.
TEST(AudioSignature, NoFrameOfTheCodedVectorsLooksLikeAnAudioFile) {
    std::size_t starts = 0;
    for (const char* name : {"enc-speech-0.g729", "enc-speech-1.g729", "enc-speech-2.g729",
                             "enc-speech-3.g729", "enc-synthetic.g729"}) {
        Bytes bytes = FileBytes(std::string(KT46VA_VECTORS_DIR) + "/" + name);
        ASSERT_GT(bytes.size(), 1000u) << name;
        for (std::size_t at = 0; at < bytes.size(); at += 10, ++starts) {
            std::span<const std::uint8_t> start(bytes.data() + at, bytes.size() - at);
            const auto* format = AudioFormatStarting(
                start.first(std::min(start.size(), kt46va::formats::kLongestSignatureBytes)));
            EXPECT_EQ(format, nullptr) << name << " at byte " << at << ": " << format->name;
        }
    }
    EXPECT_GT(starts, 5000u);
}

TEST(AudioSignature, MpegAudioNeedsTwoAlikeHeadersAtTheAnnouncedDistance) {
    Bytes two = MpegFrames(2);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* format;  // null: not recognised
    };
    Bytes otherRate = two;
    otherRate[417 + 2] = 0x94;  // 48000 Hz
    Bytes shifted = Joined({Cut(two, 417), {0}, Bytes(two.begin() + 417, two.end())});
    Bytes mp2 = two;
    mp2[1] = mp2[417 + 1] = 0xFD;  // Layer II at 128 kbit/s: frames of 417 bytes as well
    mp2[2] = mp2[417 + 2] = 0x80;
    Bytes mpeg25 = {0xFF, 0xE3, 0x18, 0xC4};  // MPEG-2.5 Layer III, 8 kbit/s at 8000 Hz: 72 bytes
    mpeg25.resize(72);
    mpeg25 = Joined({mpeg25, mpeg25});
    Bytes freeFormat = two;
    freeFormat[2] = freeFormat[417 + 2] = 0x00;
    for (const Case& test : {
             Case{"two frames", two, "MP3"},
             Case{"one frame only", Cut(two, 417 + 3), nullptr},
             Case{"a second header at another rate", otherRate, nullptr},
             Case{"a second header a byte late", shifted, nullptr},
             Case{"Layer II", mp2, "MP2"},
             Case{"MPEG-2.5 at 8000 Hz", mpeg25, "MP3"},
             Case{"free format, of no known length", freeFormat, nullptr},
         }) {
        const auto* format = AudioFormatStarting(test.bytes);
        EXPECT_EQ(format ? std::string(format->name) : "none",
                  test.format ? std::string(test.format) : "none")
            << test.name;
    }
}

}  // namespace

namespace {

TEST(BitstreamByteOrder, ReadingTellsWhetherTheG192WordsWereBigEndian) {
    EXPECT_FALSE(ReadBitstream(kG192).bigEndian);
    EXPECT_TRUE(ReadBitstream(ByteSwapped(kG192)).bigEndian);
    EXPECT_FALSE(ReadBitstream(kPlain).bigEndian);
    EXPECT_FALSE(ReadBitstream(ByteSwapped(kG192), BitstreamFormat::g729).bigEndian)
        << "frames read as plain have no byte order";
}

// pcap with microsecond, nanosecond and modified times, each in both byte orders, and pcapng.
TEST(CaptureSignature, RecognisesEveryCaptureStartAndNothingElse) {
    using kt46va::formats::CaptureSignature;
    using kt46va::formats::CaptureStarting;
    const std::pair<Bytes, CaptureSignature> cases[] = {
        {{0xD4, 0xC3, 0xB2, 0xA1, 2, 0}, CaptureSignature::pcap},
        {{0xA1, 0xB2, 0xC3, 0xD4}, CaptureSignature::pcap},
        {{0x4D, 0x3C, 0xB2, 0xA1}, CaptureSignature::pcap},
        {{0xA1, 0xB2, 0x3C, 0x4D}, CaptureSignature::pcap},
        {{0x34, 0xCD, 0xB2, 0xA1}, CaptureSignature::pcap},
        {{0xA1, 0xB2, 0xCD, 0x34}, CaptureSignature::pcap},
        {{0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0, 0}, CaptureSignature::pcapng},
        {{0xA1, 0xB2, 0xC3}, CaptureSignature::none},
        {{}, CaptureSignature::none},
        {{'R', 'I', 'F', 'F'}, CaptureSignature::none},
        {{0x21, 0x6B, 0x50, 0x00}, CaptureSignature::none},
        {{0xD4, 0xC3, 0xB2, 0xA2}, CaptureSignature::none},
    };
    for (const auto& [start, expected] : cases) {
        EXPECT_EQ(CaptureStarting(start), expected) << testing::PrintToString(start);
    }
}

}  // namespace
