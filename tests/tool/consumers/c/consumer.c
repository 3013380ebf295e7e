/* A C program using the installed library through pkg-config: codes a second of a test signal,
 * loses one frame, and checks every status and that speech came out. */
#include <stdint.h>
#include <stdio.h>

#include <kt46va32.h>

int main(void) {
    KT46VA_Handle codec = NULL;
    int16_t speech[KT46VA_FRAME_SAMPLES];
    uint8_t frame[KT46VA_FRAME_BYTES];
    int16_t decoded[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    double energy = 0.0;
    int n;
    int i;

    if (KT46VA_CodecOpen(&codec) != CODEC_OK || codec == NULL) {
        return 1;
    }
    for (n = 0; n < 100; ++n) {
        for (i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
            /* A 400 Hz triangle wave. */
            int phase = (n * KT46VA_FRAME_SAMPLES + i) % 20;
            speech[i] = (int16_t)((phase < 10 ? phase : 20 - phase) * 1000 - 5000);
        }
        if (KT46VA_SpeechEncode(codec, speech, frame, &count) != CODEC_OK || count != 10) {
            return 2;
        }
        if (KT46VA_SpeechDecode(codec, n == 50 ? NULL : frame, decoded, &count) != CODEC_OK ||
            count != 10) {
            return 3;
        }
        for (i = 0; i < KT46VA_FRAME_SAMPLES; ++i) {
            energy += (double)decoded[i] * decoded[i];
        }
    }
    if (KT46VA_CodecClose(codec) != CODEC_OK || KT46VA_CodecClose(NULL) != CODEC_OK) {
        return 4;
    }
    if (energy < 100.0 * KT46VA_FRAME_SAMPLES * 1000.0 * 1000.0) {
        fprintf(stderr, "decoded speech is too quiet: energy %g\n", energy);
        return 5;
    }
    printf("C consumer: ok\n");
    return 0;
}
