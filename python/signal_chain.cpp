#include "signal_chain.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "audio/pcm.h"

namespace kt46va::python {

namespace {

// Samples read from the caller's signal at a time: enough to keep calls cheap, small enough that
// a call's working memory does not grow with the signal.
constexpr std::size_t kBlockSamples = 4096;

// An open instance only fails calls given a bad handle, which would be a fault of this module.
void Check(const char* call, std::int32_t status) {
    if (status != CODEC_OK) {
        throw std::logic_error(std::string(call) + " failed with status " + std::to_string(status));
    }
}

// Reads the whole signal, block by block, and gives each block to take.
void ReadSignal(const SampleReader& read, std::size_t count,
                const std::function<void(std::span<const double>)>& take) {
    std::vector<double> block(std::min(count, kBlockSamples));
    for (std::size_t first = 0; first < count; first += block.size()) {
        std::span<double> values(block.data(), std::min(block.size(), count - first));
        read(first, values);
        take(values);
    }
}

}  // namespace

FrameCollector::FrameCollector(double sampleRate,
                               std::function<void(std::span<const std::int16_t>)> take)
    : take_(std::move(take)) {
    if (sampleRate != audio::kCodecRate) {
        resampler_.emplace(sampleRate, audio::kCodecRate);
    }
}

void FrameCollector::add(std::span<const double> signal) {
    if (!resampler_) {
        addAtCodecRate(signal);
        return;
    }
    resampled_.clear();
    resampler_->process(signal, resampled_);
    addAtCodecRate(resampled_);
}

std::size_t FrameCollector::finish() {
    if (resampler_) {
        resampled_.clear();
        resampler_->flush(resampled_);
        addAtCodecRate(resampled_);
    }
    if (filled_ > 0) {
        std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(filled_), frame_.end(), 0);
        take_(frame_);
    }
    return received_;
}

void FrameCollector::addAtCodecRate(std::span<const double> speech) {
    for (double value : speech) {
        frame_[filled_++] = audio::RoundToSample(value);
        ++received_;
        if (filled_ == kFrameSamples) {
            take_(frame_);
            filled_ = 0;
        }
    }
}

SpeechOutput::SpeechOutput(double sampleRate, const SampleWriter& write) : write_(write) {
    if (sampleRate != audio::kCodecRate) {
        resampler_.emplace(audio::kCodecRate, sampleRate);
    }
}

void SpeechOutput::add(std::span<const std::int16_t> speech) {
    values_.assign(speech.begin(), speech.end());
    if (!resampler_) {
        write_(values_);
        return;
    }
    resampled_.clear();
    resampler_->process(values_, resampled_);
    write_(resampled_);
}

void SpeechOutput::finish() {
    if (resampler_) {
        resampled_.clear();
        resampler_->flush(resampled_);
        write_(resampled_);
    }
}

CodecInstance::CodecInstance() {
    if (KT46VA_CodecOpen(&handle_) != CODEC_OK) {
        throw std::bad_alloc();
    }
}

void EncodeFrames(KT46VA_Handle codec, std::span<const std::int16_t> speech,
                  std::span<std::uint8_t> frames) {
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < speech.size() / kFrameSamples; ++k) {
        Check("KT46VA_SpeechEncode", KT46VA_SpeechEncode(codec, &speech[k * kFrameSamples],
                                                         &frames[k * kFrameBytes], &byteCount));
    }
}

void DecodeFrames(KT46VA_Handle codec, std::span<const std::uint8_t> frames,
                  std::span<const bool> lost, std::span<std::int16_t> speech) {
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < frames.size() / kFrameBytes; ++k) {
        const std::uint8_t* frame = !lost.empty() && lost[k] ? nullptr : &frames[k * kFrameBytes];
        Check("KT46VA_SpeechDecode",
              KT46VA_SpeechDecode(codec, frame, &speech[k * kFrameSamples], &byteCount));
    }
}

void ConcealFrames(KT46VA_Handle codec, std::size_t count, std::span<std::int16_t> speech) {
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Check("KT46VA_SpeechDecode",
              KT46VA_SpeechDecode(codec, nullptr, &speech[k * kFrameSamples], &byteCount));
    }
}

EncodeStream::EncodeStream(double sampleRate)
    : collector_(sampleRate, [this](std::span<const std::int16_t> speech) {
          frames_.resize(frames_.size() + kFrameBytes);
          EncodeFrames(codec_.handle(), speech, std::span(frames_).last(kFrameBytes));
      }) {}

void EncodeStream::add(std::span<const double> values) { collector_.add(values); }

void EncodeStream::finish() { collector_.finish(); }

std::vector<std::uint8_t> EncodeStream::takeFrames() { return std::exchange(frames_, {}); }

std::vector<std::uint8_t> EncodeSignal(const SampleReader& read, std::size_t count,
                                       double sampleRate) {
    EncodeStream stream(sampleRate);
    ReadSignal(read, count, [&](std::span<const double> values) { stream.add(values); });
    stream.finish();
    return stream.takeFrames();
}

void DecodeSignal(std::span<const std::uint8_t> frames, std::span<const bool> lost,
                  double sampleRate, const SampleWriter& write) {
    CodecInstance codec;
    SpeechOutput output(sampleRate, write);
    std::array<std::int16_t, kFrameSamples> speech;
    for (std::size_t k = 0; k < frames.size() / kFrameBytes; ++k) {
        DecodeFrames(codec.handle(), frames.subspan(k * kFrameBytes, kFrameBytes),
                     lost.empty() ? lost : lost.subspan(k, 1), speech);
        output.add(speech);
    }
    output.finish();
}

RoundtripStream::RoundtripStream(double sampleRate, const audio::FrameLoss& loss)
    : loss_(loss),
      keep_([this](std::span<const double> values) {
          heard_.insert(heard_.end(), values.begin(), values.end());
      }),
      output_(sampleRate, keep_),
      collector_(sampleRate, [this](std::span<const std::int16_t> speech) {
          // A frame is complete once all its samples, or the last of the signal, have arrived.
          received_ = collector_.received();
          code(speech);
      }) {}

// Decoded sample i of frame k stands for input sample 80 k + i - 40: the first 40 decoded samples
// are dropped, and coding goes on over silence until the last input sample has come out.
void RoundtripStream::code(std::span<const std::int16_t> speech) {
    std::array<std::uint8_t, kFrameBytes> frame;
    std::array<std::int16_t, kFrameSamples> decoded;
    EncodeFrames(codec_.handle(), speech, frame);
    const std::uint8_t* arrived = loss_.nextFrameLost() ? nullptr : frame.data();
    lost_ += arrived == nullptr ? 1 : 0;
    std::int32_t byteCount = 0;
    Check("KT46VA_SpeechDecode",
          KT46VA_SpeechDecode(codec_.handle(), arrived, decoded.data(), &byteCount));
    // Signed, as the first frame's samples stand for times before the input starts.
    auto first = static_cast<std::ptrdiff_t>(coded_ * kFrameSamples) -
                 static_cast<std::ptrdiff_t>(kCodecDelaySamples);
    auto begin = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(written_) - first);
    auto end = std::min<std::ptrdiff_t>(kFrameSamples, static_cast<std::ptrdiff_t>(received_) - first);
    if (end > begin) {
        output_.add(std::span(decoded).subspan(static_cast<std::size_t>(begin),
                                               static_cast<std::size_t>(end - begin)));
        written_ += static_cast<std::size_t>(end - begin);
    }
    ++coded_;
}

// Passes on what has been heard, but never more samples than have been added: the rest waits for
// more input, or is cut off at the end.
void RoundtripStream::passOn(const SampleWriter& write) {
    std::size_t count = std::min(heard_.size(), added_ - passedOn_);
    if (count > 0) {
        write(std::span<const double>(heard_).first(count));
        heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(count));
        passedOn_ += count;
    }
}

void RoundtripStream::add(std::span<const double> values, const SampleWriter& write) {
    added_ += values.size();
    collector_.add(values);
    passOn(write);
}

void RoundtripStream::finish(const SampleWriter& write) {
    if (added_ > 0) {
        received_ = collector_.finish();
        const std::array<std::int16_t, kFrameSamples> silence{};
        while (written_ < received_) {
            code(silence);
        }
        output_.finish();
    }
    passOn(write);
    // Whatever the resampler held back at the very end is silence.
    heard_.assign(added_ - passedOn_, 0.0);
    passOn(write);
}

void RoundtripSignal(const SampleReader& read, std::size_t count, double sampleRate,
                     audio::FrameLoss& loss, const SampleWriter& write) {
    RoundtripStream stream(sampleRate, loss);
    ReadSignal(read, count, [&](std::span<const double> values) { stream.add(values, write); });
    stream.finish(write);
}

}  // namespace kt46va::python
