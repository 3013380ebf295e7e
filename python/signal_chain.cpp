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

void CodecMessages::Receive(void* context, const char* message) {
    std::string line(message);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    ++static_cast<CodecMessages*>(context)->counts_[line];
}

std::map<std::string, std::size_t> CodecMessages::take() {
    return std::exchange(counts_, {});
}

CodecInstance::CodecInstance(std::int32_t level, CodecMessages& messages) {
    if (KT46VAX_CodecOpen(&handle_, level, &CodecMessages::Receive, &messages) != CODEC_OK) {
        throw std::bad_alloc();
    }
}

FrameReceiver::FrameReceiver(std::int32_t concealment, CodecMessages& messages) {
    if (KT46VAX_ReceiverOpen(&handle_, concealment, &CodecMessages::Receive, &messages) !=
        CODEC_OK) {
        throw std::bad_alloc();
    }
}

bool FrameReceiver::push(const std::uint8_t* frame, std::span<std::int16_t> speech) {
    std::int32_t sampleCount = 0;
    Check("KT46VAX_ReceiverPush",
          KT46VAX_ReceiverPush(handle_, frame, speech.data(), &sampleCount));
    return sampleCount != 0;
}

bool FrameReceiver::finish(std::span<std::int16_t> speech) {
    std::int32_t sampleCount = 0;
    Check("KT46VAX_ReceiverFlush", KT46VAX_ReceiverFlush(handle_, speech.data(), &sampleCount));
    return sampleCount != 0;
}

void EncodeFrames(KT46VAX_Handle codec, std::span<const std::int16_t> speech,
                  std::span<std::uint8_t> frames) {
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < speech.size() / kFrameSamples; ++k) {
        Check("KT46VAX_SpeechEncode", KT46VAX_SpeechEncode(codec, &speech[k * kFrameSamples],
                                                           &frames[k * kFrameBytes], &byteCount));
    }
}

void DecodeFrames(KT46VAX_Handle codec, std::span<const std::uint8_t> frames,
                  std::span<const bool> lost, std::span<std::int16_t> speech) {
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < frames.size() / kFrameBytes; ++k) {
        const std::uint8_t* frame = !lost.empty() && lost[k] ? nullptr : &frames[k * kFrameBytes];
        Check("KT46VAX_SpeechDecode",
              KT46VAX_SpeechDecode(codec, frame, &speech[k * kFrameSamples], &byteCount));
    }
}

void ReceiveFrames(std::int32_t concealment, CodecMessages& messages,
                   std::span<const std::uint8_t> frames, std::span<const bool> lost,
                   std::span<std::int16_t> speech) {
    FrameReceiver receiver(concealment, messages);
    std::size_t produced = 0;
    auto next = [&] { return speech.subspan(produced * kFrameSamples, kFrameSamples); };
    for (std::size_t k = 0; k < frames.size() / kFrameBytes; ++k) {
        const std::uint8_t* frame = !lost.empty() && lost[k] ? nullptr : &frames[k * kFrameBytes];
        produced += receiver.push(frame, next());
    }
    while (produced < frames.size() / kFrameBytes && receiver.finish(next())) {
        ++produced;
    }
}

void ConcealFrames(KT46VAX_Handle codec, std::size_t count, std::span<std::int16_t> speech) {
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Check("KT46VAX_SpeechDecode",
              KT46VAX_SpeechDecode(codec, nullptr, &speech[k * kFrameSamples], &byteCount));
    }
}

EncodeStream::EncodeStream(double sampleRate, std::int32_t level, CodecMessages& messages)
    : codec_(level, messages), collector_(sampleRate, [this](std::span<const std::int16_t> speech) {
          frames_.resize(frames_.size() + kFrameBytes);
          EncodeFrames(codec_.handle(), speech, std::span(frames_).last(kFrameBytes));
      }) {}

void EncodeStream::add(std::span<const double> values) { collector_.add(values); }

void EncodeStream::finish() { collector_.finish(); }

std::vector<std::uint8_t> EncodeStream::takeFrames() { return std::exchange(frames_, {}); }

std::vector<std::uint8_t> EncodeSignal(const SampleReader& read, std::size_t count,
                                       double sampleRate, std::int32_t level,
                                       CodecMessages& messages) {
    EncodeStream stream(sampleRate, level, messages);
    ReadSignal(read, count, [&](std::span<const double> values) { stream.add(values); });
    stream.finish();
    return stream.takeFrames();
}

void DecodeSignal(std::span<const std::uint8_t> frames, std::span<const bool> lost,
                  double sampleRate, std::int32_t concealment, CodecMessages& messages,
                  const SampleWriter& write) {
    FrameReceiver receiver(concealment, messages);
    SpeechOutput output(sampleRate, write);
    std::array<std::int16_t, kFrameSamples> speech;
    for (std::size_t k = 0; k < frames.size() / kFrameBytes; ++k) {
        const std::uint8_t* frame = !lost.empty() && lost[k] ? nullptr : &frames[k * kFrameBytes];
        if (receiver.push(frame, speech)) {
            output.add(speech);
        }
    }
    while (!frames.empty() && receiver.finish(speech)) {
        output.add(speech);
    }
    output.finish();
}

RoundtripStream::RoundtripStream(double sampleRate, RoundtripCoding coding,
                                 const audio::FrameLoss& loss, CodecMessages& messages)
    : codec_(coding.level, messages),
      receiver_(coding.concealment, messages),
      loss_(loss),
      keep_([this](std::span<const double> values) {
          heard_.insert(heard_.end(), values.begin(), values.end());
      }),
      output_(sampleRate, keep_),
      collector_(sampleRate, [this](std::span<const std::int16_t> speech) {
          // A frame is complete once all its samples, or the last of the signal, have arrived.
          received_ = collector_.received();
          code(speech);
      }) {}

// Decoded sample i of the frame in slot k stands for input sample 80 k + i - 40: the first 40
// decoded samples are dropped, and coding goes on over silence until the last input sample has
// come out of the receiver, however far its output trails.
void RoundtripStream::code(std::span<const std::int16_t> speech) {
    std::array<std::uint8_t, kFrameBytes> frame;
    std::array<std::int16_t, kFrameSamples> decoded;
    EncodeFrames(codec_.handle(), speech, frame);
    const std::uint8_t* arrived = loss_.nextFrameLost() ? nullptr : frame.data();
    ++frames_;
    lost_ += arrived == nullptr ? 1 : 0;
    if (!receiver_.push(arrived, decoded)) {
        return;
    }
    // Signed, as the first frame's samples stand for times before the input starts.
    auto first = static_cast<std::ptrdiff_t>(slots_ * kFrameSamples) -
                 static_cast<std::ptrdiff_t>(kCodecDelaySamples);
    auto begin = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(written_) - first);
    auto end = std::min<std::ptrdiff_t>(kFrameSamples, static_cast<std::ptrdiff_t>(received_) - first);
    if (end > begin) {
        output_.add(std::span(decoded).subspan(static_cast<std::size_t>(begin),
                                               static_cast<std::size_t>(end - begin)));
        written_ += static_cast<std::size_t>(end - begin);
    }
    ++slots_;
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
                     RoundtripCoding coding, audio::FrameLoss& loss, CodecMessages& messages,
                     const SampleWriter& write) {
    RoundtripStream stream(sampleRate, coding, loss, messages);
    ReadSignal(read, count, [&](std::span<const double> values) { stream.add(values, write); });
    stream.finish(write);
}

}  // namespace kt46va::python
