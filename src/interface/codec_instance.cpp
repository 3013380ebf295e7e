#include "interface/codec_instance.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decoder/output_high_pass.h"
#include "decoder/postfilter.h"
#include "decoder/signal_limit.h"
#include "dsp/filters.h"
#include "encoder/input_high_pass.h"
#include "interface/frame_bitstream.h"
#include "kt46va32.h"

using namespace kt46va;

namespace {

bool IsOpen(const CodecInstance* instance) {
    return instance != nullptr && (instance->statusFlags & FLAG_OPEN) != 0;
}

void PrintMessage(void*, const char* message) { std::fputs(message, stdout); }

// The lines as the stability rule applies its bounds: the lower one first.
void ReportLsfWarnings(uint32_t warnings, const MessageSink* messages) {
    if (warnings & kLsfWarningLow) messages->send(messages->context, "warning LSP Low \n");
    if (warnings & kLsfWarningHigh) messages->send(messages->context, "warning LSP High \n");
}

}  // namespace

namespace kt46va {

const MessageSink kStandardOutputSink = {PrintMessage, nullptr};

void MarkClosed(CodecInstance* instance) {
    // The store is volatile because a compiler may drop an ordinary store into memory about
    // to be freed.
    volatile uint32_t* flags = &instance->statusFlags;
    *flags = *flags & ~FLAG_OPEN;
}

void ResetEncoderSide(CodecInstance* instance) {
    ResetInputHighPass(&instance->encoder.inputFilterMemory);
    ResetEncoder(&instance->encoder);
}

void ResetDecoderSide(CodecInstance* instance) {
    DecoderState* decoder = &instance->decoder;
    ZeroFloats(decoder->synthesisBuffer, kSynthesisHistory);
    ResetDecoderState(decoder);
    ResetPostfilter(&decoder->postfilter);
    ResetOutputHighPass(&decoder->outputFilterMemory);
    ResetSignalLimit(&instance->signalLimit);
}

void EncodeSpeech(CodecInstance* instance, EncoderLevel level, const int16_t* speech,
                  uint8_t* frame, const MessageSink* messages) {
    EncoderState* encoder = &instance->encoder;
    float* newInput = &encoder->speechBuffer[kSpeechNewInput];
    for (int i = 0; i < kFrameLength; ++i) newInput[i] = (float)speech[i];
    InputHighPassFilter(&encoder->inputFilterMemory, newInput, kFrameLength);
    FrameParameters parameters;
    EncodeFrameAtLevel(encoder, level, &parameters);
    PackFrame(&parameters, frame);
    ReportLsfWarnings(encoder->lsfWarnings, messages);
}

void DecodeSpeech(CodecInstance* instance, const uint8_t* frame, int16_t* speech,
                  const MessageSink* messages) {
    DecoderState* decoder = &instance->decoder;
    ReceivedFrame received;
    ReceiveFrame(frame, &received);

    float* synthesis = &decoder->synthesisBuffer[kSynthesisHistory];
    DecodeFrame(decoder, &received, synthesis);
    RoundToSamples(synthesis, speech, kFrameLength);
    LimitDecoderSignals(decoder, &instance->signalLimit, &received);
    ReportLsfWarnings(decoder->lspDecoderState.lsfWarnings, messages);
}

int16_t RoundToSample(float value) {
    if (!(value == value)) return 0;  // not a number: no sample value to round to
    const float limited = value > 32767.0f ? 32767.0f : value < -32768.0f ? -32768.0f : value;
    // Below 2^22 in magnitude, adding and taking away 1.5 * 2^23 rounds away every fraction
    // bit: to the nearest integer, halfway cases to even. No branch depends on the sample.
    constexpr float kRounder = 12582912.0f;
    return (int16_t)((limited + kRounder) - kRounder);
}

void RoundToSamples(const float* values, int16_t* samples, int count) {
    // RoundToSample in four lanes, each with the same comparisons, limits and sums; the
    // limited, rounded values are integers of the 16-bit range, so every conversion after
    // them is exact.
    typedef float Floats4 __attribute__((vector_size(16)));
    typedef int32_t Ints4 __attribute__((vector_size(16)));
    typedef int16_t Shorts4 __attribute__((vector_size(8)));
    constexpr float kRounder = 12582912.0f;
    const Floats4 upper = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const Floats4 lower = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats4 value;
        __builtin_memcpy(&value, values + i, sizeof value);
        const Floats4 limited = value > upper ? upper : value < lower ? lower : value;
        const Floats4 rounded = (limited + kRounder) - kRounder;
        const Floats4 numbers = value == value ? rounded : Floats4{};
        const Shorts4 converted =
            __builtin_convertvector(__builtin_convertvector(numbers, Ints4), Shorts4);
        __builtin_memcpy(samples + i, &converted, sizeof converted);
    }
    for (; i < count; ++i) samples[i] = RoundToSample(values[i]);
}

}  // namespace kt46va

extern "C" {

int32_t KT46VA_CodecOpen(KT46VA_Handle* handle) {
    CodecInstance* instance = (CodecInstance*)std::calloc(1, sizeof(CodecInstance));
    *handle = instance;
    if (instance == nullptr) {
        std::printf("Failed to Open CODEC Instance");
        return CODEC_ERR_ALLOC;
    }
    instance->statusFlags |= FLAG_OPEN;
    ResetEncoderSide(instance);
    ResetDecoderSide(instance);
    return CODEC_OK;
}

int32_t KT46VA_CodecClose(KT46VA_Handle handle) {
    if (handle != nullptr) MarkClosed(handle);
    std::free(handle);
    return CODEC_OK;
}

int32_t KT46VA_EncodeInit(KT46VA_Handle handle) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    ResetEncoderSide(handle);
    return CODEC_OK;
}

int32_t KT46VA_DecodeInit(KT46VA_Handle handle) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    ResetDecoderSide(handle);
    return CODEC_OK;
}

int32_t KT46VA_SpeechEncode(KT46VA_Handle handle, const int16_t* speech, uint8_t* frame,
                            int32_t* byteCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    EncodeSpeech(handle, EncoderLevel::kStandard, speech, frame, &kStandardOutputSink);
    *byteCount = kFrameByteCount;
    return CODEC_OK;
}

int32_t KT46VA_SpeechDecode(KT46VA_Handle handle, const uint8_t* frame, int16_t* speech,
                            int32_t* byteCount) {
    if (!IsOpen(handle)) return CODEC_ERR_NOT_OPEN;
    DecodeSpeech(handle, frame, speech, &kStandardOutputSink);
    *byteCount = kFrameByteCount;
    return CODEC_OK;
}

}  // extern "C"
