#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kt46va32.hpp"

namespace kt46va::tool {

// g729: the 10-byte frames back to back, as RTP carries them and .g729 files hold them.
// g192: per frame a sync word (0x6B21, or 0x6B20 for a lost frame), the length 80 and one
// 16-bit little-endian word per bit, 0x007F for 0 and 0x0081 for 1, first bit first.
// pcap: an RTP stream in a packet capture, which the capture reader and writer handle.
enum class BitstreamFormat { g729, g192, pcap };

std::optional<BitstreamFormat> BitstreamFormatNamed(std::string_view name);

// G.192 when the bytes start with a G.192 sync word and a length of at most 80 words.
BitstreamFormat DetectBitstreamFormat(std::span<const std::uint8_t> bytes);

// The frames of a whole bitstream; a lost frame has no value. In G.192, a frame with the
// lost-frame sync word or a length other than 80 is lost. Throws a ToolError naming path and the
// byte offset where the stream stops making sense.
std::vector<std::optional<Frame>> ParseBitstream(std::span<const std::uint8_t> bytes,
                                                 BitstreamFormat format, const std::string& path);

// Appends one coded frame in the given format.
void AppendFrame(const Frame& frame, BitstreamFormat format, std::vector<std::uint8_t>& bytes);

}  // namespace kt46va::tool
