#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/mpeg_audio.h"

namespace kt46va::formats {

// How the audio file formats that libsndfile reads begin (most with a fixed signature, MPEG
// audio without a tag by its frame headers), to tell them from bitstreams and to
// know which of them libsndfile reads only from a file it can seek in.
struct AudioSignature {
    const char* name;
    bool readsOnlyFromAFile;  // libsndfile cannot read it from a pipe
};

// Bytes of the start that are enough to recognise every format here, but MPEG audio without a tag.
constexpr std::size_t kSignatureBytes = 12;
// The most bytes any start needs to be recognised: MPEG audio without a tag needs its first frame
// and the header of the second.
constexpr std::size_t kLongestSignatureBytes = kLongestMpegFrame + kMpegHeaderBytes;

// Bytes that the start of kSignatureBytes (or fewer, when that is all there is) needs to be
// recognised: kSignatureBytes, or more when it may be MPEG audio.
std::size_t SignatureBytesFor(std::span<const std::uint8_t> start);

// The format whose signature the bytes begin with, or null.
const AudioSignature* AudioFormatStarting(std::span<const std::uint8_t> start);

}  // namespace kt46va::formats
