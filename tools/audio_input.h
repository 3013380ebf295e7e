#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kt46va32.hpp"

namespace kt46va::tool {

class InputFile;

// Speech for the encoder: 16-bit mono samples at 8000 Hz, read from an audio file that
// libsndfile reads (mixed down to mono, resampled and rounded) or from headerless samples.
class AudioInput {
public:
    virtual ~AudioInput() = default;

    // Fills frame with the next 80 samples, padding a short last frame with zeros. Returns how
    // many came from the input: 0 once it is exhausted.
    std::size_t readFrame(Speech& frame);

    // Samples the whole input should give, or -1 when that is not known in advance.
    virtual std::int64_t expectedSamples() const = 0;

protected:
    // Appends more samples to pending; returns false once the input is exhausted.
    virtual bool refill(std::vector<std::int16_t>& pending) = 0;

private:
    std::vector<std::int16_t> pending_;
    std::size_t position_ = 0;
    bool exhausted_ = false;
};

// raw: the input holds 16-bit little-endian mono samples at 8000 Hz and no header.
std::unique_ptr<AudioInput> OpenAudioInput(InputFile& file, bool raw);

}  // namespace kt46va::tool
