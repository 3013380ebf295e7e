#include "bitstream.h"

#include <algorithm>

#include "pcm.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr std::uint16_t kSyncGood = 0x6B21;
constexpr std::uint16_t kSyncLost = 0x6B20;
constexpr std::uint16_t kBitZero = 0x007F;
constexpr std::uint16_t kBitOne = 0x0081;
constexpr std::size_t kFrameBits = 8 * frameBytes;
constexpr std::size_t kG192HeaderBytes = 4;

bool IsSyncWord(std::uint16_t word) {
    return word == kSyncGood || word == kSyncLost;
}

std::string At(std::size_t offset) {
    return "at byte offset " + std::to_string(offset);
}

std::vector<std::optional<Frame>> ParseG729(std::span<const std::uint8_t> bytes,
                                            const std::string& path) {
    std::size_t whole = bytes.size() / frameBytes * frameBytes;
    if (whole != bytes.size()) {
        throw InputError(path, std::to_string(bytes.size()) +
                                   " bytes is not a whole number of 10-byte frames: " +
                                   std::to_string(bytes.size() - whole) + " bytes left over " +
                                   At(whole));
    }
    std::vector<std::optional<Frame>> frames;
    frames.reserve(bytes.size() / frameBytes);
    for (std::size_t offset = 0; offset < bytes.size(); offset += frameBytes) {
        Frame frame;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), frameBytes, frame.begin());
        frames.emplace_back(frame);
    }
    return frames;
}

// Any word but the one for a 1 bit reads as 0.
Frame PackG192Bits(const std::uint8_t* words) {
    Frame frame{};
    for (std::size_t bit = 0; bit < kFrameBits; ++bit) {
        if (LoadLittleEndian16(words + 2 * bit) == kBitOne) {
            frame[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    return frame;
}

std::vector<std::optional<Frame>> ParseG192(std::span<const std::uint8_t> bytes,
                                            const std::string& path) {
    std::vector<std::optional<Frame>> frames;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (bytes.size() - offset < kG192HeaderBytes) {
            throw InputError(path, "G.192 stream ends inside a frame header " + At(offset));
        }
        std::uint16_t sync = LoadLittleEndian16(&bytes[offset]);
        if (!IsSyncWord(sync)) {
            throw InputError(path, "no G.192 sync word " + At(offset));
        }
        std::size_t length = LoadLittleEndian16(&bytes[offset + 2]);
        std::size_t end = offset + kG192HeaderBytes + 2 * length;
        if (end > bytes.size()) {
            throw InputError(path, "G.192 stream ends inside the frame " + At(offset) + " (" +
                                       std::to_string(length) + " words announced)");
        }
        if (sync == kSyncGood && length == kFrameBits) {
            frames.emplace_back(PackG192Bits(&bytes[offset + kG192HeaderBytes]));
        } else {
            frames.emplace_back(std::nullopt);
        }
        offset = end;
    }
    return frames;
}

}  // namespace

std::optional<BitstreamFormat> BitstreamFormatNamed(std::string_view name) {
    if (name == "g729") {
        return BitstreamFormat::g729;
    }
    if (name == "g192") {
        return BitstreamFormat::g192;
    }
    if (name == "pcap") {
        return BitstreamFormat::pcap;
    }
    return std::nullopt;
}

BitstreamFormat DetectBitstreamFormat(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kG192HeaderBytes && IsSyncWord(LoadLittleEndian16(&bytes[0])) &&
        LoadLittleEndian16(&bytes[2]) <= kFrameBits) {
        return BitstreamFormat::g192;
    }
    return BitstreamFormat::g729;
}

std::vector<std::optional<Frame>> ParseBitstream(std::span<const std::uint8_t> bytes,
                                                 BitstreamFormat format, const std::string& path) {
    return format == BitstreamFormat::g192 ? ParseG192(bytes, path) : ParseG729(bytes, path);
}

void AppendFrame(const Frame& frame, BitstreamFormat format, std::vector<std::uint8_t>& bytes) {
    if (format == BitstreamFormat::g729) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return;
    }
    std::size_t start = bytes.size();
    bytes.resize(start + kG192HeaderBytes + 2 * kFrameBits);
    std::uint8_t* out = &bytes[start];
    StoreLittleEndian16(kSyncGood, out);
    StoreLittleEndian16(kFrameBits, out + 2);
    for (std::size_t bit = 0; bit < kFrameBits; ++bit) {
        bool set = (frame[bit / 8] >> (7 - bit % 8)) & 1;
        StoreLittleEndian16(set ? kBitOne : kBitZero, out + kG192HeaderBytes + 2 * bit);
    }
}

}  // namespace kt46va::tool
