// Files cut short: what a header promises against what a file holds, and the warning that says
// so. The tool and the Python corpus tool code such files as far as they go, with these words.
#pragma once

#include <string>

namespace kt46va::audio {

// The size in bytes of the samples as a header gives it, and the size that a file cut short
// holds instead (-1 where the log does not say).
struct SampleChunkSize {
    long long promised = -1;
    long long present = -1;
};

// A libsndfile message without its own prefix ("Error : ", "System error : ") and final dot,
// to follow "NAME: what failed: " in one line.
std::string SoundFileReason(const char* message);

// A header's size for a stream of unknown length.
constexpr long long kUnknownLength = 0xFFFFFFFF;

// libsndfile reads a file cut short as far as it goes and notes in its log
// "data : PROMISED (should be PRESENT)", or the like for the sample chunk of AU and AIFF; log is
// the text of that log (SFC_GET_LOG_INFO).
SampleChunkSize ParseSampleChunkSize(const std::string& log);

// "WHAT is cut short: its header promises PROMISED UNIT, it holds PRESENT; coding what is there".
std::string CutShort(const std::string& what, long long promised, long long present,
                     const std::string& unit);

// For a file whose decoder stopped with an error (reason) after decoded samples, of the promised
// ones (-1 when unknown): cut short, or broken off in a damaged frame.
std::string BrokenEnd(const std::string& what, long long promised, long long decoded,
                      const std::string& reason);

}  // namespace kt46va::audio
