// Coverage-guided fuzzing of both directions. The input is read as a script: each byte
// chooses an operation (decode a frame, conceal a lost frame, encode 80 samples, reset
// one side), followed by the data that operation takes. After every call the instance
// must hold only finite values and the outputs must be what the interface promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "interface/codec_instance.h"
#include "interface/frame_bitstream.h"
#include "kt46va32.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

template <size_t N>
void CheckFinite(const float (&values)[N]) {
    for (float value : values) Check(std::isfinite(value));
}

// The encoder state holds floats only.
void CheckEncoderState(const kt46va::EncoderState& state) {
    static_assert(sizeof(state) % sizeof(float) == 0);
    const float* values = reinterpret_cast<const float*>(&state);
    for (size_t i = 0; i < sizeof(state) / sizeof(float); ++i) Check(std::isfinite(values[i]));
}

void CheckDecoderState(const kt46va::DecoderState& state) {
    CheckFinite(state.synthesisBuffer);
    CheckFinite(state.excitationBuffer);
    CheckFinite(state.synthesisMemory);
    CheckFinite(state.postfilter.postfilterResidualBuffer);
    CheckFinite(state.postfilter.postfilterSynthesisMemory);
    Check(std::isfinite(state.postfilter.gainControlGain));
    Check(std::isfinite(state.pitchGain) && std::isfinite(state.codeGain));
    Check(state.previousPitchDelay >= 19 && state.previousPitchDelay <= 144);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KT46VA_Handle codec = nullptr;
    Check(KT46VA_CodecOpen(&codec) == CODEC_OK);
    size_t at = 0;
    while (at < size) {
        const uint8_t operation = data[at++] % 5;
        int32_t count = 0;
        if (operation == 0 && at + KT46VA_FRAME_BYTES <= size) {
            int16_t samples[KT46VA_FRAME_SAMPLES];
            Check(KT46VA_SpeechDecode(codec, data + at, samples, &count) == CODEC_OK);
            CheckDecoderState(codec->decoder);
            at += KT46VA_FRAME_BYTES;
        } else if (operation == 1) {
            int16_t samples[KT46VA_FRAME_SAMPLES];
            Check(KT46VA_SpeechDecode(codec, nullptr, samples, &count) == CODEC_OK);
            CheckDecoderState(codec->decoder);
        } else if (operation == 2 && at + 2 * KT46VA_FRAME_SAMPLES <= size) {
            int16_t samples[KT46VA_FRAME_SAMPLES];
            std::memcpy(samples, data + at, sizeof samples);
            uint8_t frame[KT46VA_FRAME_BYTES];
            Check(KT46VA_SpeechEncode(codec, samples, frame, &count) == CODEC_OK);
            kt46va::FrameParameters parameters;
            kt46va::UnpackFrame(frame, &parameters);
            Check(kt46va::PitchParityError(parameters.value[kt46va::kParamPitch1],
                                           parameters.value[kt46va::kParamParity]) == 0);
            Check(parameters.value[kt46va::kParamPitch2] >= 1 &&
                  parameters.value[kt46va::kParamPitch2] <= 30);
            CheckEncoderState(codec->encoder);
            at += 2 * KT46VA_FRAME_SAMPLES;
        } else if (operation == 3) {
            Check(KT46VA_EncodeInit(codec) == CODEC_OK);
        } else if (operation == 4) {
            Check(KT46VA_DecodeInit(codec) == CODEC_OK);
        } else {
            break;
        }
        Check(count == 0 || count == KT46VA_FRAME_BYTES);
    }
    KT46VA_CodecClose(codec);
    return 0;
}
