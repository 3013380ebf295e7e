/* A C99 caller of the public header: it must compile as plain C and drive the library
 * through the shared object alone. Exit status 0 means every call behaved. */
#include <stdio.h>
#include <string.h>

#include "kt46va32.h"

int main(void) {
    KT46VA_Handle codec = NULL;
    int16_t speech[KT46VA_FRAME_SAMPLES];
    uint8_t frame[KT46VA_FRAME_BYTES];
    int32_t count = 0;
    int i;
    if (KT46VA_CodecOpen(&codec) != CODEC_OK || codec == NULL) return 1;
    for (i = 0; i < KT46VA_FRAME_SAMPLES; ++i) speech[i] = (int16_t)((i % 16) * 1000 - 8000);
    if (KT46VA_SpeechEncode(codec, speech, frame, &count) != CODEC_OK || count != 10) return 2;
    if (KT46VA_SpeechDecode(codec, frame, speech, &count) != CODEC_OK || count != 10) return 3;
    if (KT46VA_SpeechDecode(codec, NULL, speech, &count) != CODEC_OK) return 4;
    if (KT46VA_EncodeInit(codec) != CODEC_OK || KT46VA_DecodeInit(codec) != CODEC_OK) return 5;
    if (KT46VA_EncodeInit(NULL) != CODEC_ERR_NOT_OPEN) return 6;
    if (KT46VA_CodecClose(codec) != CODEC_OK || KT46VA_CodecClose(NULL) != CODEC_OK) return 7;
    puts("C caller: all calls behaved");
    return 0;
}
