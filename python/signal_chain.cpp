#include "signal_chain.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "audio/pcm.h"
#include "audio/resampler.h"

namespace kt46va::python {

namespace {

// An open instance only fails calls given a bad handle, which would be a fault of this module.
void Check(const char* call, std::int32_t status) {
    if (status != CODEC_OK) {
        throw std::logic_error(std::string(call) + " failed with status " + std::to_string(status));
    }
}

std::size_t FramesFor(std::size_t samples) {
    return (samples + kFrameSamples - 1) / kFrameSamples;
}

std::vector<double> Resample(std::span<const double> input, double fromRate, double toRate) {
    audio::Resampler resampler(fromRate, toRate);
    std::vector<double> output;
    output.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) * toRate / fromRate) +
                   kFrameSamples);
    resampler.process(input, output);
    resampler.flush(output);
    return output;
}

// Speech at 8000 Hz rounded to 16 bits.
std::vector<std::int16_t> ToCodecRate(std::span<const double> signal, double sampleRate) {
    std::vector<double> resampled;
    if (sampleRate != audio::kCodecRate) {
        resampled = Resample(signal, sampleRate, audio::kCodecRate);
        signal = resampled;
    }
    std::vector<std::int16_t> speech(signal.size());
    std::transform(signal.begin(), signal.end(), speech.begin(), audio::RoundToSample);
    return speech;
}

std::vector<double> FromCodecRate(std::span<const std::int16_t> speech, double sampleRate) {
    std::vector<double> values(speech.begin(), speech.end());
    if (sampleRate == audio::kCodecRate) {
        return values;
    }
    return Resample(values, audio::kCodecRate, sampleRate);
}

}  // namespace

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

std::vector<std::uint8_t> EncodeSignal(std::span<const double> signal, double sampleRate) {
    std::vector<std::int16_t> speech = ToCodecRate(signal, sampleRate);
    speech.resize(FramesFor(speech.size()) * kFrameSamples, 0);
    std::vector<std::uint8_t> frames(speech.size() / kFrameSamples * kFrameBytes);
    CodecInstance codec;
    EncodeFrames(codec.handle(), speech, frames);
    return frames;
}

std::vector<double> DecodeSignal(std::span<const std::uint8_t> frames, std::span<const bool> lost,
                                 double sampleRate) {
    std::vector<std::int16_t> speech(frames.size() / kFrameBytes * kFrameSamples);
    CodecInstance codec;
    DecodeFrames(codec.handle(), frames, lost, speech);
    return FromCodecRate(speech, sampleRate);
}

// Decoded sample i of frame k stands for input sample 80 k + i - 40: the first 40 decoded samples
// are dropped, and coding goes on over silence until the last input sample has come out.
std::vector<double> RoundtripSignal(std::span<const double> signal, double sampleRate,
                                    audio::FrameLoss& loss) {
    if (signal.empty()) {
        return {};
    }
    std::vector<std::int16_t> speech = ToCodecRate(signal, sampleRate);
    std::size_t received = speech.size();
    std::size_t frameCount = FramesFor(received + kCodecDelaySamples);
    speech.resize(frameCount * kFrameSamples, 0);
    std::vector<std::int16_t> decoded(speech.size());
    CodecInstance codec;
    std::uint8_t frame[kFrameBytes];
    std::int32_t byteCount = 0;
    for (std::size_t k = 0; k < frameCount; ++k) {
        Check("KT46VA_SpeechEncode",
              KT46VA_SpeechEncode(codec.handle(), &speech[k * kFrameSamples], frame, &byteCount));
        const std::uint8_t* arrived = loss.nextFrameLost() ? nullptr : frame;
        Check("KT46VA_SpeechDecode", KT46VA_SpeechDecode(codec.handle(), arrived,
                                                         &decoded[k * kFrameSamples], &byteCount));
    }
    std::span<const std::int16_t> aligned(decoded.data() + kCodecDelaySamples, received);
    std::vector<double> heard = FromCodecRate(aligned, sampleRate);
    heard.resize(signal.size(), 0.0);
    return heard;
}

}  // namespace kt46va::python
