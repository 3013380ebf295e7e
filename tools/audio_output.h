#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/resampler.h"

namespace kt46va::tool {

class OutputFile;

// Decoded speech on its way to a file: 16-bit mono samples at 8000 Hz, resampled for playback
// when another rate is asked for, written as headerless samples or in a format libsndfile writes.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    void write(std::span<const std::int16_t> samples);
    // Writes what the resampler still holds and completes the file.
    void finish();

protected:
    explicit AudioOutput(int rate);
    virtual void store(std::span<const std::int16_t> samples) = 0;
    virtual void close() = 0;

private:
    void storeResampled();

    std::optional<audio::Resampler> resampler_;
    std::vector<double> input_;
    std::vector<double> resampled_;
    std::vector<std::int16_t> rounded_;
};

// Whether the name's extension is that of an audio format the tool writes (not raw samples).
bool NamesAudioFile(const std::string& path);

// The format follows the extension of the file's path: no extension (or standard output) gives
// WAV, and raw, or the extension .raw or .pcm, gives 16-bit little-endian samples with no header.
// An extension that names no known format is an error. expectedSamples (at 8000 Hz, -1 when not
// known) lets a WAV file that could not hold them all be refused before anything is written.
std::unique_ptr<AudioOutput> OpenAudioOutput(OutputFile& file, bool raw, int rate,
                                             std::int64_t expectedSamples);

}  // namespace kt46va::tool
