#pragma once

#include <sys/types.h>
#include <array>
#include <cstdint>

namespace kt46va::tool {

// The 44-byte header of a WAV file of 16-bit mono samples, as libsndfile writes it.
constexpr std::size_t kWavHeaderBytes = 44;
using WavHeader = std::array<std::uint8_t, kWavHeaderBytes>;

// The most bytes of samples whose lengths the header's 32-bit fields can hold, in whole samples.
constexpr std::uint64_t kMaxWavDataBytes = (0xFFFFFFFFu - (kWavHeaderBytes - 8)) / 2 * 2;

// The header of a stream that lasts until its end: its lengths are the largest there are, which
// readers take so.
WavHeader MakeWavHeader(int rate);

// Writes the two lengths of the header that starts at headerOffset of fd for dataBytes of
// samples (or "until the end" for more than a WAV file can hold), without moving the file's
// offset. Returns false when a write fails. Safe to call from a signal handler: it uses only
// pwrite and a buffer on the stack.
bool CompleteWavHeader(int fd, off_t headerOffset, std::uint64_t dataBytes);

}  // namespace kt46va::tool
