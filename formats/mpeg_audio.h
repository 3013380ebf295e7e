#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kt46va::formats {

// MPEG audio (MP1, MP2, MP3) without a tag in front, as LAME writes it, starts with a frame
// header: 11 sync bits, then version, layer, bit rate, sample rate and padding, which fix the
// frame's length. Each frame begins with such a header.

// The longest frame: Layer II at 160 kbit/s and 8000 Hz, padded.
constexpr std::size_t kLongestMpegFrame = 2881;
constexpr std::size_t kMpegHeaderBytes = 4;

// How many bytes of the start decide whether it is MPEG audio: 0 when the start is no frame header
// (of the kMpegHeaderBytes it needs), else up to the header of the second frame.
std::size_t MpegAudioBytesToRecognise(std::span<const std::uint8_t> start);

// The layer (1-3) when the bytes start with two MPEG audio frame headers of the same version,
// layer and sample rate, the second where the first's frame ends; 0 otherwise. A single header is
// too likely to be chance (about one in five thousand starts of random bytes); two at the right
// distance are not.
int MpegAudioLayerStarting(std::span<const std::uint8_t> start);

}  // namespace kt46va::formats
