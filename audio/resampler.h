#pragma once

#include <span>
#include <vector>

struct soxr;

namespace kt46va::audio {

// Streaming sample-rate conversion of one channel with libsoxr at high quality.
class Resampler {
public:
    Resampler(double inputRate, double outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Takes the next input samples and appends the output that is ready to output.
    void process(std::span<const double> input, std::vector<double>& output);
    // Ends the input and appends the rest of the output.
    void flush(std::vector<double>& output);

private:
    // Returns the number of output samples produced; a null input ends the stream.
    std::size_t run(const double* input, std::size_t count, std::vector<double>& output);

    soxr* resampler_;
};

}  // namespace kt46va::audio
