#include "wav_header.h"

#include <unistd.h>
#include <algorithm>

#include "formats/byte_order.h"

namespace kt46va::tool {

namespace {

constexpr std::uint32_t kUntilTheEnd = 0xFFFFFFFF;
// The bytes of the RIFF chunk ahead of the samples: "WAVE", the format chunk and the data tag.
constexpr std::uint64_t kRiffOverhead = kWavHeaderBytes - 8;
constexpr off_t kRiffLengthAt = 4;
constexpr off_t kDataLengthAt = 40;
constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kBytesPerSample = 2;

struct Lengths {
    std::uint32_t riff;
    std::uint32_t data;
};

// A length beyond what the 32-bit fields hold is written as "until the end".
constexpr Lengths LengthsFor(std::uint64_t dataBytes) {
    if (dataBytes + kRiffOverhead > kUntilTheEnd) {
        return {kUntilTheEnd, kUntilTheEnd};
    }
    return {static_cast<std::uint32_t>(dataBytes + kRiffOverhead),
            static_cast<std::uint32_t>(dataBytes)};
}

bool WriteAt(int fd, off_t offset, std::uint32_t value) {
    std::uint8_t field[4];
    formats::StoreLittleEndian32(value, field);
    return ::pwrite(fd, field, sizeof field, offset) == static_cast<ssize_t>(sizeof field);
}

}  // namespace

WavHeader MakeWavHeader(int rate) {
    auto sampleRate = static_cast<std::uint32_t>(rate);
    WavHeader header{};
    std::size_t at = 0;
    auto text = [&](const char* tag) {
        std::copy_n(tag, 4, &header[at]);
        at += 4;
    };
    auto word = [&](std::uint16_t value) {
        formats::StoreLittleEndian16(value, &header[at]);
        at += 2;
    };
    auto dword = [&](std::uint32_t value) {
        formats::StoreLittleEndian32(value, &header[at]);
        at += 4;
    };
    text("RIFF");
    dword(kUntilTheEnd);
    text("WAVE");
    text("fmt ");
    dword(16);
    word(kPcmFormat);
    word(1);  // channels
    dword(sampleRate);
    dword(sampleRate * kBytesPerSample);
    word(kBytesPerSample);
    word(8 * kBytesPerSample);
    text("data");
    dword(kUntilTheEnd);
    return header;
}

bool CompleteWavHeader(int fd, off_t headerOffset, std::uint64_t dataBytes) {
    Lengths lengths = LengthsFor(dataBytes);
    bool riff = WriteAt(fd, headerOffset + kRiffLengthAt, lengths.riff);
    bool data = WriteAt(fd, headerOffset + kDataLengthAt, lengths.data);
    return riff && data;
}

}  // namespace kt46va::tool
