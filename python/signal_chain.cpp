#include "signal_chain.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "audio/pcm.h"
#include "audio/resampler.h"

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

// Speech on its way to the encoder: the signal resampled to 8000 Hz when it is at another rate,
// rounded to 16 bits and cut into frames. take(frame) gets each complete frame.
class FrameCollector {
public:
    FrameCollector(double sampleRate, std::function<void(std::span<const std::int16_t>)> take)
        : take_(std::move(take)) {
        if (sampleRate != audio::kCodecRate) {
            resampler_.emplace(sampleRate, audio::kCodecRate);
        }
    }

    void add(std::span<const double> signal) {
        if (!resampler_) {
            addAtCodecRate(signal);
            return;
        }
        resampled_.clear();
        resampler_->process(signal, resampled_);
        addAtCodecRate(resampled_);
    }

    // Ends the signal; a short last frame is completed with silence. Returns the samples taken.
    std::size_t finish() {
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

    // Samples at 8000 Hz taken so far.
    std::size_t received() const { return received_; }

private:
    void addAtCodecRate(std::span<const double> speech) {
        for (double value : speech) {
            frame_[filled_++] = audio::RoundToSample(value);
            ++received_;
            if (filled_ == kFrameSamples) {
                take_(frame_);
                filled_ = 0;
            }
        }
    }

    std::function<void(std::span<const std::int16_t>)> take_;
    std::optional<audio::Resampler> resampler_;
    std::vector<double> resampled_;
    std::array<std::int16_t, kFrameSamples> frame_{};
    std::size_t filled_ = 0;
    std::size_t received_ = 0;
};

// Decoded speech on its way out: resampled from 8000 Hz when the result is at another rate.
class SpeechOutput {
public:
    SpeechOutput(double sampleRate, const SampleWriter& write) : write_(write) {
        if (sampleRate != audio::kCodecRate) {
            resampler_.emplace(audio::kCodecRate, sampleRate);
        }
    }

    void add(std::span<const std::int16_t> speech) {
        values_.assign(speech.begin(), speech.end());
        if (!resampler_) {
            write_(values_);
            return;
        }
        resampled_.clear();
        resampler_->process(values_, resampled_);
        write_(resampled_);
    }

    void finish() {
        if (resampler_) {
            resampled_.clear();
            resampler_->flush(resampled_);
            write_(resampled_);
        }
    }

private:
    const SampleWriter& write_;
    std::optional<audio::Resampler> resampler_;
    std::vector<double> values_;
    std::vector<double> resampled_;
};

// Reads the whole signal, block by block, into collector.
void ReadSignal(const SampleReader& read, std::size_t count, FrameCollector& collector) {
    std::vector<double> block(std::min(count, kBlockSamples));
    for (std::size_t first = 0; first < count; first += block.size()) {
        std::span<double> values(block.data(), std::min(block.size(), count - first));
        read(first, values);
        collector.add(values);
    }
}

// Passes on at most count samples in all, then silence up to count at finish().
class ExactLength {
public:
    ExactLength(std::size_t count, const SampleWriter& write) : left_(count), write_(write) {}

    void operator()(std::span<const double> values) {
        std::size_t taken = std::min(left_, values.size());
        if (taken > 0) {
            write_(values.first(taken));
            left_ -= taken;
        }
    }

    void finish() {
        std::vector<double> silence(std::min(left_, kBlockSamples), 0.0);
        while (left_ > 0) {
            (*this)(std::span<const double>(silence).first(std::min(left_, silence.size())));
        }
    }

private:
    std::size_t left_;
    const SampleWriter& write_;
};

}  // namespace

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

std::vector<std::uint8_t> EncodeSignal(const SampleReader& read, std::size_t count,
                                       double sampleRate, std::int32_t level,
                                       CodecMessages& messages) {
    CodecInstance codec(level, messages);
    std::vector<std::uint8_t> frames;
    FrameCollector collector(sampleRate, [&](std::span<const std::int16_t> speech) {
        frames.resize(frames.size() + kFrameBytes);
        EncodeFrames(codec.handle(), speech, std::span(frames).last(kFrameBytes));
    });
    ReadSignal(read, count, collector);
    collector.finish();
    return frames;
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

// Decoded sample i of the frame in slot k stands for input sample 80 k + i - 40: the first 40
// decoded samples are dropped, and coding goes on over silence until the last input sample has
// come out of the receiver, however far its output trails.
void RoundtripSignal(const SampleReader& read, std::size_t count, double sampleRate,
                     RoundtripCoding coding, audio::FrameLoss& loss, CodecMessages& messages,
                     const SampleWriter& write) {
    if (count == 0) {
        return;
    }
    CodecInstance codec(coding.level, messages);
    FrameReceiver receiver(coding.concealment, messages);
    ExactLength heard(count, write);
    SampleWriter toHeard = std::ref(heard);
    SpeechOutput output(sampleRate, toHeard);
    std::size_t received = 0;  // samples at 8000 Hz that have reached the encoder
    std::size_t written = 0;   // decoded samples passed on
    std::size_t slots = 0;     // frames of speech the receiver has given out
    std::array<std::uint8_t, kFrameBytes> frame;
    std::array<std::int16_t, kFrameSamples> decoded;
    auto code = [&](std::span<const std::int16_t> speech) {
        EncodeFrames(codec.handle(), speech, frame);
        const std::uint8_t* arrived = loss.nextFrameLost() ? nullptr : frame.data();
        if (!receiver.push(arrived, decoded)) {
            return;
        }
        // Signed, as the first frame's samples stand for times before the input starts.
        auto first = static_cast<std::ptrdiff_t>(slots * kFrameSamples) -
                     static_cast<std::ptrdiff_t>(kCodecDelaySamples);
        auto begin = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(written) - first);
        auto end =
            std::min<std::ptrdiff_t>(kFrameSamples, static_cast<std::ptrdiff_t>(received) - first);
        if (end > begin) {
            output.add(std::span(decoded).subspan(static_cast<std::size_t>(begin),
                                                  static_cast<std::size_t>(end - begin)));
            written += static_cast<std::size_t>(end - begin);
        }
        ++slots;
    };
    FrameCollector collector(sampleRate, [&](std::span<const std::int16_t> speech) {
        // A frame is complete once all its samples, or the last of the signal, have arrived.
        received = collector.received();
        code(speech);
    });
    ReadSignal(read, count, collector);
    received = collector.finish();
    const std::array<std::int16_t, kFrameSamples> silence{};
    while (written < received) {
        code(silence);
    }
    output.finish();
    heard.finish();
}

}  // namespace kt46va::python
