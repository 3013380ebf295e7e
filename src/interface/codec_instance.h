#pragma once

#include <cstdint>

#include "decoder/decoder_frame.h"
#include "decoder/signal_limit.h"
#include "encoder/encoder_frame.h"

// The record behind a public handle: one zero-filled allocation per open codec.
struct KT46VA_Codec {
    kt46va::EncoderState encoder;
    kt46va::DecoderState decoder;
    kt46va::SignalLimitState signalLimit;
    uint32_t statusFlags;
};

namespace kt46va {

using CodecInstance = ::KT46VA_Codec;

// Set once the instance exists; cleared as it is closed, just before its memory is freed.
constexpr uint32_t FLAG_OPEN = 0x2000;

// Clears the open mark of an instance about to be freed: until the allocator hands the memory
// out again, a call with the closed handle finds it cleared and is refused instead of writing
// into freed memory.
void MarkClosed(CodecInstance* instance);

// Resets the encoder side (input filter included) or the decoder side (signal limit
// included) as an open does.
void ResetEncoderSide(CodecInstance* instance);
void ResetDecoderSide(CodecInstance* instance);

// Where the codec's message lines go: the reference interface prints them on standard
// output, the companion interface hands them to its caller's handler.
struct MessageSink {
    void (*send)(void* context, const char* message);
    void* context;
};

// The sink of the reference interface.
extern const MessageSink kStandardOutputSink;

// One frame of the public calls, without their checks: 80 samples into 10 bytes at the
// given level, and 10 bytes (null: lost) into 80 samples. The stability rule's warnings of
// the frame go to the sink, as one line per bound applied.
void EncodeSpeech(CodecInstance* instance, EncoderLevel level, const int16_t* speech,
                  uint8_t* frame, const MessageSink* messages);
void DecodeSpeech(CodecInstance* instance, const uint8_t* frame, int16_t* speech,
                  const MessageSink* messages);

// The decoder's output conversion: nearest integer, halfway cases to even, limited to
// the 16-bit range.
int16_t RoundToSample(float value);

// samples[i] = RoundToSample(values[i]) for i < count, four at a time.
void RoundToSamples(const float* values, int16_t* samples, int count);

}  // namespace kt46va
