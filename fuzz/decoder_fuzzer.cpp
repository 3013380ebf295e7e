// Coverage-guided fuzzing of the decoder with any frames, losses and resets. The input is
// read as records: a control byte, then, for a received frame, its 10 bytes. The control
// byte's low two bits choose the operation (0 or 1: decode the frame, 2: conceal a lost
// frame, 3: reset the decoder) and its upper six bits a repeat count of 1 to 64, so that
// a short input can hold a long run of the same frame.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

using namespace kt46va_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReportFrameCountAtExit("decoder frames");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KT46VA_Handle codec = nullptr;
    Check(KT46VA_CodecOpen(&codec) == CODEC_OK, "open");
    size_t at = 0;
    while (at < size) {
        const int operation = data[at] & 3;
        const int repeat = (data[at] >> 2) + 1;
        ++at;
        if (operation == 3) {
            Check(KT46VA_DecodeInit(codec) == CODEC_OK, "decoder reset");
            continue;
        }
        const uint8_t* frame = nullptr;
        if (operation != 2) {
            if (at + KT46VA_FRAME_BYTES > size) break;
            frame = data + at;
            at += KT46VA_FRAME_BYTES;
        }
        for (int n = 0; n < repeat; ++n) {
            int16_t samples[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            CheckCall(KT46VA_SpeechDecode(codec, frame, samples, &count), count);
            CheckDecoder(codec);
            ++FrameCount();
        }
    }
    KT46VA_CodecClose(codec);
    return 0;
}
