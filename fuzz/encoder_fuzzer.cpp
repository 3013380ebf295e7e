// Coverage-guided fuzzing of the encoder with any samples, each frame decoded again. The
// input is read as records: a control byte, then 80 samples (160 bytes, little-endian).
// The control byte's low four bits give a repeat count of 1 to 16 (80 samples repeated
// make a steady tone), bit 4 resets the encoder first and bit 5 has the decoder conceal
// the frames as lost instead of decoding them.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

using namespace kt46va_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReportFrameCountAtExit("encoder frames");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KT46VA_Handle codec = nullptr;
    Check(KT46VA_CodecOpen(&codec) == CODEC_OK, "open");
    constexpr size_t kRecordBytes = 1 + 2 * KT46VA_FRAME_SAMPLES;
    for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
        const uint8_t control = data[at];
        int16_t samples[KT46VA_FRAME_SAMPLES];
        for (int i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
            samples[i] = (int16_t)(data[at + 1 + 2 * i] | data[at + 2 + 2 * i] << 8);
        }
        if (control & 0x10) Check(KT46VA_EncodeInit(codec) == CODEC_OK, "encoder reset");
        const int repeat = (control & 15) + 1;
        for (int n = 0; n < repeat; ++n) {
            uint8_t frame[KT46VA_FRAME_BYTES];
            int16_t decoded[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            CheckCall(KT46VA_SpeechEncode(codec, samples, frame, &count), count);
            CheckEncoder(codec, frame);
            CheckCall(
                KT46VA_SpeechDecode(codec, (control & 0x20) ? nullptr : frame, decoded, &count),
                count);
            CheckDecoder(codec);
            ++FrameCount();
        }
    }
    KT46VA_CodecClose(codec);
    return 0;
}
