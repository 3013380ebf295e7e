#pragma once

#include <cstdint>
#include <vector>

#include "formats/bitstream_format.h"
#include "kt46va32.hpp"

namespace kt46va::formats {

// Appends one coded frame in the given format (g729 or g192; G.192 words little-endian).
void AppendFrame(const Frame& frame, BitstreamFormat format, std::vector<std::uint8_t>& bytes);

// Appends a G.192 frame marked lost: the lost-frame sync word, the length 80 and the frame's bits
// as they are (a reader ignores them). Plain frames have no way to mark a frame lost.
void AppendLostG192Frame(const Frame& frame, std::vector<std::uint8_t>& bytes);

}  // namespace kt46va::formats
