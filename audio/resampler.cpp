#include "audio/resampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace kt46va::audio {

namespace {

constexpr std::size_t kOutputChunk = 4096;

}  // namespace

Resampler::Resampler(double inputRate, double outputRate) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler_ = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        throw std::runtime_error(std::string("cannot resample: ") + error);
    }
}

Resampler::~Resampler() {
    soxr_delete(resampler_);
}

void Resampler::process(std::span<const double> input, std::vector<double>& output) {
    run(input.data(), input.size(), output);
}

void Resampler::flush(std::vector<double>& output) {
    while (run(nullptr, 0, output) > 0) {
    }
}

std::size_t Resampler::run(const double* input, std::size_t count, std::vector<double>& output) {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        std::size_t used = output.size();
        output.resize(used + kOutputChunk);
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        soxr_error_t error = soxr_process(resampler_, input == nullptr ? nullptr : input + consumed,
                                          count - consumed, &inputDone, output.data() + used,
                                          kOutputChunk, &outputDone);
        output.resize(used + outputDone);
        if (error != nullptr) {
            throw std::runtime_error(std::string("cannot resample: ") + error);
        }
        consumed += inputDone;
        produced += outputDone;
        // A part-filled output chunk means the resampler holds nothing more that it can give.
        if (consumed == count && outputDone < kOutputChunk) {
            return produced;
        }
    }
}

}  // namespace kt46va::audio
