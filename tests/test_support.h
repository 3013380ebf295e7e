#pragma once

// Small helpers shared by the test programs: reading test data and driving the public API.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kt46va32.h"

namespace kt46va_test {

inline std::string DataPath(const std::string& name) {
    return std::string(KT46VA_TEST_DATA_DIR) + "/" + name;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        std::fclose(file);
    }
    return bytes;
}

// Little-endian 16-bit samples.
inline std::vector<int16_t> ReadPcm(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (int16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

// Samples of a 16-bit mono WAV file (the data chunk; other chunks are skipped).
inline std::vector<int16_t> ReadWav(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    auto word32 = [&](size_t at) {
        return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
               (uint32_t)bytes[at + 3] << 24;
    };
    std::vector<int16_t> samples;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = word32(at + 4);
        if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data") {
            for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < bytes.size(); i += 2) {
                samples.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The bundled speech clip, cut to whole frames.
inline std::vector<int16_t> SpeechClip() {
    std::vector<int16_t> samples = ReadWav(DataPath("speech/dev-en-000.wav"));
    samples.resize(samples.size() / KT46VA_FRAME_SAMPLES * KT46VA_FRAME_SAMPLES);
    return samples;
}

// One frame of a G.192 stream: the 10 bytes, or nothing for a lost frame.
using SerialFrame = std::optional<std::vector<uint8_t>>;

inline std::vector<SerialFrame> ReadG192(const std::string& path) {
    const std::vector<int16_t> words = ReadPcm(path);
    std::vector<SerialFrame> frames;
    constexpr size_t kWordsPerFrame = 82;
    for (size_t start = 0; start + kWordsPerFrame <= words.size(); start += kWordsPerFrame) {
        if ((uint16_t)words[start] != 0x6B21) {
            frames.push_back(std::nullopt);
            continue;
        }
        std::vector<uint8_t> bytes(KT46VA_FRAME_BYTES, 0);
        for (int j = 0; j < 80; ++j) {
            if ((uint16_t)words[start + 2 + j] == 0x0081)
                bytes[j / 8] |= (uint8_t)(1 << (7 - j % 8));
        }
        frames.push_back(bytes);
    }
    return frames;
}

// An open codec instance, closed at the end of the scope.
class OpenCodec {
public:
    OpenCodec() { KT46VA_CodecOpen(&handle_); }
    ~OpenCodec() { KT46VA_CodecClose(handle_); }
    OpenCodec(const OpenCodec&) = delete;
    OpenCodec& operator=(const OpenCodec&) = delete;
    KT46VA_Handle get() const { return handle_; }

private:
    KT46VA_Handle handle_ = nullptr;
};

// Encodes whole frames of samples; returns the frames back to back.
inline std::vector<uint8_t> EncodeAll(KT46VA_Handle codec, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> stream;
    for (size_t start = 0; start + KT46VA_FRAME_SAMPLES <= samples.size();
         start += KT46VA_FRAME_SAMPLES) {
        uint8_t frame[KT46VA_FRAME_BYTES];
        int32_t count = 0;
        KT46VA_SpeechEncode(codec, &samples[start], frame, &count);
        stream.insert(stream.end(), frame, frame + KT46VA_FRAME_BYTES);
    }
    return stream;
}

// Decodes frames back to back; returns the samples.
inline std::vector<int16_t> DecodeAll(KT46VA_Handle codec, const std::vector<uint8_t>& stream) {
    std::vector<int16_t> samples;
    for (size_t start = 0; start + KT46VA_FRAME_BYTES <= stream.size();
         start += KT46VA_FRAME_BYTES) {
        int16_t out[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        KT46VA_SpeechDecode(codec, &stream[start], out, &count);
        samples.insert(samples.end(), out, out + KT46VA_FRAME_SAMPLES);
    }
    return samples;
}

// Decodes frames back to back with a fresh decoder, concealing each frame that lost marks (one
// flag a frame) instead of decoding it; returns the samples.
inline std::vector<int16_t> DecodeWithLosses(const std::vector<uint8_t>& stream,
                                             const std::vector<bool>& lost) {
    OpenCodec codec;
    std::vector<int16_t> samples;
    for (size_t frame = 0; frame < lost.size(); ++frame) {
        int16_t out[KT46VA_FRAME_SAMPLES];
        int32_t count = 0;
        const uint8_t* bits = lost[frame] ? nullptr : &stream[frame * KT46VA_FRAME_BYTES];
        KT46VA_SpeechDecode(codec.get(), bits, out, &count);
        samples.insert(samples.end(), out, out + KT46VA_FRAME_SAMPLES);
    }
    return samples;
}

}  // namespace kt46va_test
