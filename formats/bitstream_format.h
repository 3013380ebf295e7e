#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kt46va32.hpp"

namespace kt46va::formats {

// g729: the 10-byte frames back to back, as RTP carries them and .g729 files hold them.
// g192: per frame a sync word (0x6B21, or 0x6B20 for a lost frame), the length 80 and one
// 16-bit word per bit, 0x007F for 0 and 0x0081 for 1, first bit first. Written little-endian;
// read in either byte order.
// pcap: an RTP stream in a packet capture, which the capture reader and writer handle.
enum class BitstreamFormat { g729, g192, pcap };

std::optional<BitstreamFormat> BitstreamFormatNamed(std::string_view name);

// The words of a G.192 frame.
namespace g192 {
constexpr std::uint16_t kSyncGood = 0x6B21;
constexpr std::uint16_t kSyncLost = 0x6B20;
constexpr std::uint16_t kBitZero = 0x007F;
constexpr std::uint16_t kBitOne = 0x0081;
constexpr std::size_t kFrameBits = 8 * frameBytes;
// The sync word and the length.
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kFrameSize = kHeaderBytes + 2 * kFrameBits;
}  // namespace g192

}  // namespace kt46va::formats
