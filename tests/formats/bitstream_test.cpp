#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/bitstream.h"
#include "formats/format_error.h"

namespace {

using kt46va::Frame;
using kt46va::formats::AppendFrame;
using kt46va::formats::BitstreamFormat;
using kt46va::formats::BitstreamReader;
using kt46va::formats::FormatError;
using Bytes = std::vector<std::uint8_t>;

BitstreamReader ReaderOf(const Bytes& bytes, std::optional<BitstreamFormat> format = {}) {
    auto position = std::make_shared<std::size_t>(0);
    auto source = [bytes, position](void* buffer, std::size_t count) {
        std::size_t taken = std::min(count, bytes.size() - *position);
        std::memcpy(buffer, bytes.data() + *position, taken);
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
    Bytes wav = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    for (const auto& [bytes, reason] : std::vector<std::pair<Bytes, std::string>>{
             {{}, "input: is empty"}, {wav, "looks like an audio file"}}) {
        try {
            ReadAll(ReaderOf(bytes));
            ADD_FAILURE() << reason;
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

}  // namespace
