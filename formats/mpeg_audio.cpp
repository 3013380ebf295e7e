#include "formats/mpeg_audio.h"

#include <optional>

namespace kt46va::formats {

namespace {

// Kilobits per second by bit rate index 1-14 (0 is free format, 15 is invalid).
constexpr int kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},  // MPEG-2 Layers II, III
};

// Samples per second by sample rate index 0-2, for MPEG-1; MPEG-2 halves them, MPEG-2.5
// quarters them.
constexpr int kSampleRates[3] = {44100, 48000, 32000};

struct FrameHeader {
    int version;  // 1, 2, or 25 for MPEG-2.5
    int layer;    // 1-3
    int sampleRateIndex;
    std::size_t length;  // of the whole frame, header included
};

std::optional<FrameHeader> ParseHeader(const std::uint8_t* bytes) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    int versionBits = bytes[1] >> 3 & 3;
    int layerBits = bytes[1] >> 1 & 3;
    int bitRateIndex = bytes[2] >> 4;
    int sampleRateIndex = bytes[2] >> 2 & 3;
    bool padded = bytes[2] >> 1 & 1;
    int emphasis = bytes[3] & 3;
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 ||
        sampleRateIndex == 3 || emphasis == 2) {
        return std::nullopt;
    }
    FrameHeader header;
    header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    header.layer = 4 - layerBits;
    header.sampleRateIndex = sampleRateIndex;
    int table = header.version == 1 ? header.layer - 1 : header.layer == 1 ? 3 : 4;
    long bitRate = 1000L * kBitRates[table][bitRateIndex];
    long sampleRate = kSampleRates[sampleRateIndex] >> (header.version == 1   ? 0
                                                        : header.version == 2 ? 1
                                                                              : 2);
    if (header.layer == 1) {
        header.length = static_cast<std::size_t>((12 * bitRate / sampleRate + padded) * 4);
    } else {
        // MPEG-2 and 2.5 Layer III frames hold half as many samples.
        long samplesPerFrame = header.layer == 3 && header.version != 1 ? 576 : 1152;
        header.length =
            static_cast<std::size_t>(samplesPerFrame / 8 * bitRate / sampleRate + padded);
    }
    return header;
}

}  // namespace

std::size_t MpegAudioBytesToRecognise(std::span<const std::uint8_t> start) {
    if (start.size() < kMpegHeaderBytes) {
        return 0;
    }
    std::optional<FrameHeader> first = ParseHeader(start.data());
    return first ? first->length + kMpegHeaderBytes : 0;
}

int MpegAudioLayerStarting(std::span<const std::uint8_t> start) {
    if (start.size() < kMpegHeaderBytes) {
        return 0;
    }
    std::optional<FrameHeader> first = ParseHeader(start.data());
    if (!first || start.size() < first->length + kMpegHeaderBytes) {
        return 0;
    }
    std::optional<FrameHeader> second = ParseHeader(start.data() + first->length);
    bool alike = second && second->version == first->version && second->layer == first->layer &&
                 second->sampleRateIndex == first->sampleRateIndex;
    return alike ? first->layer : 0;
}

}  // namespace kt46va::formats
