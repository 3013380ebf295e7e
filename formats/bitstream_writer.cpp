#include "formats/bitstream_writer.h"

#include "formats/byte_order.h"

namespace kt46va::formats {

namespace {

void AppendG192Frame(const Frame& frame, std::uint16_t sync, std::vector<std::uint8_t>& bytes) {
    std::size_t start = bytes.size();
    bytes.resize(start + g192::kFrameSize);
    std::uint8_t* out = &bytes[start];
    StoreLittleEndian16(sync, out);
    StoreLittleEndian16(g192::kFrameBits, out + 2);
    for (std::size_t bit = 0; bit < g192::kFrameBits; ++bit) {
        bool set = (frame[bit / 8] >> (7 - bit % 8)) & 1;
        StoreLittleEndian16(set ? g192::kBitOne : g192::kBitZero,
                            out + g192::kHeaderBytes + 2 * bit);
    }
}

}  // namespace

void AppendFrame(const Frame& frame, BitstreamFormat format, std::vector<std::uint8_t>& bytes) {
    if (format == BitstreamFormat::g729) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return;
    }
    AppendG192Frame(frame, g192::kSyncGood, bytes);
}

void AppendLostG192Frame(const Frame& frame, std::vector<std::uint8_t>& bytes) {
    AppendG192Frame(frame, g192::kSyncLost, bytes);
}

}  // namespace kt46va::formats
