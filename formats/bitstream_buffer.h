#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/bitstream_format.h"
#include "formats/bitstream_reader.h"

namespace kt46va::formats {

// A whole bitstream read at once, for callers that hold it in memory (the Python module, the
// WebAssembly package).
struct BitstreamContents {
    BitstreamFormat format = BitstreamFormat::g729;  // g729 or g192
    bool bigEndian = false;                          // G.192 words written big-endian
    std::vector<std::uint8_t> frames;  // 10 bytes a frame, back to back; zero for a lost frame
    std::vector<std::uint8_t> lost;    // one entry a frame: 1 where the frame is lost, else 0
    std::optional<StreamCut> cut;      // the incomplete frame the stream ended in, if any
    std::string warning;               // BitstreamReader::cutWarning(), empty without a cut
};

// Reads bytes as BitstreamReader does, named name in messages: format as given or recognised,
// and FormatError for what it refuses (empty input included).
BitstreamContents ReadBitstream(std::span<const std::uint8_t> bytes,
                                std::optional<BitstreamFormat> format = std::nullopt,
                                const std::string& name = "bitstream",
                                const ReaderAdvice& advice = {});

// Writes frames (10 bytes each, back to back) in format g729 or g192; lost is empty or holds
// one entry a frame, nonzero marking it lost, which only G.192 can carry. Throws
// std::invalid_argument for frames that are not whole, a lost of another length, a lost frame
// in g729 and a format that is neither.
std::vector<std::uint8_t> WriteBitstream(std::span<const std::uint8_t> frames,
                                         std::span<const std::uint8_t> lost,
                                         BitstreamFormat format);

}  // namespace kt46va::formats
