#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kt46va32.hpp"

namespace kt46va::formats {

// g729: the 10-byte frames back to back, as RTP carries them and .g729 files hold them.
// g192: per frame a sync word (0x6B21, or 0x6B20 for a lost frame), the length 80 and one
// 16-bit little-endian word per bit, 0x007F for 0 and 0x0081 for 1, first bit first.
// pcap: an RTP stream in a packet capture, which the capture reader and writer handle.
enum class BitstreamFormat { g729, g192, pcap };

std::optional<BitstreamFormat> BitstreamFormatNamed(std::string_view name);

// Reads a bitstream frame by frame, as it arrives. Without a format given, the stream is G.192
// when it starts with a G.192 sync word and a length of at most 80 words (in either byte order:
// G.192 words written big-endian are read as such), and plain frames otherwise; a stream that
// starts as an audio file does is refused with a hint to encode it instead. Errors are
// FormatErrors that name the input and the byte offset where the stream stops making sense.
class BitstreamReader {
public:
    // Reads up to count bytes into buffer; returns fewer only at the end of the input.
    using Source = std::function<std::size_t(void* buffer, std::size_t count)>;

    // name is the input's name for messages; size its length in bytes, or -1 when not known.
    BitstreamReader(Source source, std::string name, std::int64_t size,
                    std::optional<BitstreamFormat> format);

    // Sets frame to the next frame, or to no value for a lost one (in G.192, a frame with the
    // lost-frame sync word or a length other than 80). Returns false at the end of the stream.
    bool next(std::optional<Frame>& frame);
    // Frames in the whole stream, or -1 when that is not known in advance.
    std::int64_t expectedFrames() const;

private:
    // Makes count bytes available at pending_[position_]; returns how many could be.
    std::size_t fill(std::size_t count);
    std::uint16_t word(std::size_t at) const;
    bool nextPlain(std::optional<Frame>& frame);
    bool nextG192(std::optional<Frame>& frame);

    Source source_;
    std::string name_;
    std::int64_t size_;
    BitstreamFormat format_ = BitstreamFormat::g729;
    bool bigEndian_ = false;
    std::vector<std::uint8_t> pending_;
    std::size_t position_ = 0;
    std::int64_t offset_ = 0;  // of pending_[position_] in the stream
};

// Appends one coded frame in the given format.
void AppendFrame(const Frame& frame, BitstreamFormat format, std::vector<std::uint8_t>& bytes);
// Appends one G.192 frame marked lost (the sync word 0x6B20), with frame's bits in place.
void AppendLostG192Frame(const Frame& frame, std::vector<std::uint8_t>& bytes);

}  // namespace kt46va::formats
