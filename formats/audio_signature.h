#pragma once

#include <cstdint>
#include <span>

namespace kt46va::formats {

// How the audio file formats that libsndfile reads begin, to tell them from bitstreams and to
// know which of them libsndfile reads only from a file it can seek in.
struct AudioSignature {
    const char* name;
    bool readsOnlyFromAFile;  // libsndfile cannot read it from a pipe
};

// Bytes of the start that are enough to recognise every format here.
constexpr std::size_t kSignatureBytes = 12;

// The format whose signature the bytes begin with, or null.
const AudioSignature* AudioFormatStarting(std::span<const std::uint8_t> start);

}  // namespace kt46va::formats
