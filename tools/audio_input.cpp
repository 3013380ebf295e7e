#include "audio_input.h"

#include <sndfile.h>
#include <algorithm>
#include <array>
#include <optional>

#include "input_file.h"
#include "pcm.h"
#include "resampler.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

// Input is read 10 ms at a time, so that a live stream is coded as it comes.
constexpr std::size_t kBlocksPerSecond = 100;

class RawInput : public AudioInput {
public:
    explicit RawInput(InputFile& file) : file_(file) {
        if (file.size() > 0 && file.size() % 2 != 0) {
            throw OddLength(file.size());
        }
    }

    std::int64_t expectedSamples() const override {
        return file_.size() < 0 ? -1 : file_.size() / 2;
    }

protected:
    bool refill(std::vector<std::int16_t>& pending) override {
        std::array<std::uint8_t, 2 * kCodecRate / kBlocksPerSecond> bytes;
        std::size_t got = file_.read(bytes.data(), bytes.size());
        bytesRead_ += static_cast<std::int64_t>(got);
        if (got % 2 != 0) {
            throw OddLength(bytesRead_);
        }
        for (std::size_t i = 0; i < got; i += 2) {
            pending.push_back(static_cast<std::int16_t>(LoadLittleEndian16(&bytes[i])));
        }
        return got == bytes.size();
    }

private:
    ToolError OddLength(std::int64_t bytes) const {
        return InputError(file_.path(),
                          std::to_string(bytes) + " bytes is not a whole number of 16-bit samples");
    }

    InputFile& file_;
    std::int64_t bytesRead_ = 0;
};

// Any file libsndfile reads. Samples arrive normalised to [-1, 1); the codec takes them on the
// 16-bit scale. Input already at 8000 Hz is not resampled, so 16-bit input passes unchanged.
class SoundFileInput : public AudioInput {
public:
    explicit SoundFileInput(InputFile& file) : path_(file.path()) {
        sound_ = sf_open_fd(file.descriptor(), SFM_READ, &info_, SF_FALSE);
        if (sound_ == nullptr) {
            std::string reason = SoundFileReason(sf_strerror(nullptr));
            throw InputError(path_, "not an audio format libsndfile reads (" + reason +
                                        "); use --raw for headerless 16-bit 8 kHz samples");
        }
        if (info_.samplerate != kCodecRate) {
            resampler_.emplace(info_.samplerate, kCodecRate);
        }
        blockFrames_ = std::max<sf_count_t>(1, info_.samplerate / kBlocksPerSecond);
        interleaved_.resize(static_cast<std::size_t>(blockFrames_ * info_.channels));
    }

    ~SoundFileInput() override { sf_close(sound_); }

    std::int64_t expectedSamples() const override {
        if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX) {
            return -1;
        }
        return info_.frames * kCodecRate / info_.samplerate;
    }

protected:
    bool refill(std::vector<std::int16_t>& pending) override {
        sf_count_t frames = sf_readf_double(sound_, interleaved_.data(), blockFrames_);
        if (sf_error(sound_) != SF_ERR_NO_ERROR) {
            throw InputError(path_, "cannot read: " + SoundFileReason(sf_strerror(sound_)));
        }
        MixDown(static_cast<std::size_t>(frames));
        bool more = frames > 0;
        if (resampler_) {
            resampled_.clear();
            if (more) {
                resampler_->process(mono_, resampled_);
            } else {
                resampler_->flush(resampled_);
            }
            Append(resampled_, pending);
        } else {
            Append(mono_, pending);
        }
        return more;
    }

private:
    // The mean of the channels, on the 16-bit scale.
    void MixDown(std::size_t frames) {
        std::size_t channels = static_cast<std::size_t>(info_.channels);
        mono_.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += interleaved_[i * channels + c];
            }
            mono_[i] = sum / static_cast<double>(channels) * 32768.0;
        }
    }

    static void Append(const std::vector<double>& values, std::vector<std::int16_t>& pending) {
        for (double value : values) {
            pending.push_back(RoundToSample(value));
        }
    }

    std::string path_;
    SF_INFO info_{};
    SNDFILE* sound_ = nullptr;
    std::optional<Resampler> resampler_;
    sf_count_t blockFrames_ = 0;
    std::vector<double> interleaved_;
    std::vector<double> mono_;
    std::vector<double> resampled_;
};

}  // namespace

std::size_t AudioInput::readFrame(Speech& frame) {
    while (pending_.size() - position_ < frame.size() && !exhausted_) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
        exhausted_ = !refill(pending_);
    }
    std::size_t count = std::min(frame.size(), pending_.size() - position_);
    auto start = pending_.begin() + static_cast<std::ptrdiff_t>(position_);
    std::copy(start, start + static_cast<std::ptrdiff_t>(count), frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(count), frame.end(), 0);
    position_ += count;
    return count;
}

std::unique_ptr<AudioInput> OpenAudioInput(InputFile& file, bool raw) {
    if (raw) {
        return std::make_unique<RawInput>(file);
    }
    return std::make_unique<SoundFileInput>(file);
}

}  // namespace kt46va::tool
