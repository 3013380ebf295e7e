/*
 * kt46va32ext: the kt46va32 codec with choices beyond the reference behaviour of
 * libkt46va32.
 *
 * An instance works as a libkt46va32 instance does (one per conversation, an encoder and a
 * decoder with separate state, one call per 10 ms frame, calls on one instance must not
 * overlap), with two additions:
 *
 *  - an encoder level. Every level writes standard G.729 Annex A frames that any G.729
 *    decoder plays; a higher level searches harder, sounds better and takes more time.
 *    KT46VAX_LEVEL_STANDARD writes the frames libkt46va32 writes, bit for bit.
 *  - a message handler. The codec's own warning lines ("warning LSP Low \n",
 *    "warning LSP High \n"), which libkt46va32 prints on standard output, go to the
 *    handler instead, so that a program whose standard output carries audio stays clean.
 *
 * The decoder is the reference decoder at every level: its output equals libkt46va32's.
 * Status codes are those of kt46va32.h, and KT46VAX_ERR_ARGUMENT.
 */
#ifndef KT46VA32EXT_H
#define KT46VA32EXT_H

#include <stdint.h>

#include "kt46va32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoder levels, from the fastest to the best-sounding. */
#define KT46VAX_LEVEL_STANDARD 0 /* the reference searches: the frames of libkt46va32 */
#define KT46VAX_LEVEL_HIGH 1     /* wider searches, a few times the standard level's time */
#define KT46VAX_LEVEL_BEST 2     /* the best frames this library can find; much slower */
#define KT46VAX_LEVEL_COUNT 3

/* An argument is outside its range (an unknown level); nothing was done. */
#define KT46VAX_ERR_ARGUMENT 2

/* Opaque handle of one instance. Not interchangeable with a KT46VA_Handle. */
typedef struct KT46VAX_Codec *KT46VAX_Handle;

/* Receives one of the codec's own message lines, text as libkt46va32 would print it
 * (newline included). Called from within the coding call that caused it, on its thread. */
typedef void (*KT46VAX_MessageHandler)(void *context, const char *message);

/* Allocates and resets an instance whose encoder codes at the given level, and stores it
 * in *handle (null on failure). messageHandler may be null: the messages then go to
 * standard output, as libkt46va32 prints them. Returns CODEC_OK; KT46VAX_ERR_ARGUMENT for
 * a level outside [0, KT46VAX_LEVEL_COUNT) or a null handle pointer (nothing allocated);
 * or CODEC_ERR_ALLOC after passing "Failed to Open CODEC Instance" to the handler. */
KT46VA_API int32_t KT46VAX_CodecOpen(KT46VAX_Handle *handle, int32_t encoderLevel,
                          KT46VAX_MessageHandler messageHandler, void *messageContext);

/* Frees the instance; a null handle is ignored. Always returns CODEC_OK. */
KT46VA_API int32_t KT46VAX_CodecClose(KT46VAX_Handle handle);

/* Sets the level of the frames encoded from the next call on; the encoder's state carries
 * over, so a level may change in the middle of a conversation. Returns CODEC_OK,
 * CODEC_ERR_NOT_OPEN, or KT46VAX_ERR_ARGUMENT (the level is left as it was). */
KT46VA_API int32_t KT46VAX_SetEncoderLevel(KT46VAX_Handle handle, int32_t encoderLevel);

/* Stores the instance's encoder level in *encoderLevel. Returns CODEC_OK or
 * CODEC_ERR_NOT_OPEN. */
KT46VA_API int32_t KT46VAX_GetEncoderLevel(KT46VAX_Handle handle, int32_t *encoderLevel);

/* As KT46VA_EncodeInit and KT46VA_DecodeInit; the level and the handler are kept. */
KT46VA_API int32_t KT46VAX_EncodeInit(KT46VAX_Handle handle);
KT46VA_API int32_t KT46VAX_DecodeInit(KT46VAX_Handle handle);

/* As KT46VA_SpeechEncode, at the instance's level. */
KT46VA_API int32_t KT46VAX_SpeechEncode(KT46VAX_Handle handle, const int16_t *speech, uint8_t *frame,
                             int32_t *byteCount);

/* As KT46VA_SpeechDecode: the same samples, bit for bit. */
KT46VA_API int32_t KT46VAX_SpeechDecode(KT46VAX_Handle handle, const uint8_t *frame, int16_t *speech,
                             int32_t *byteCount);

/* The name of a level ("standard", "high", "best"), or null for a level out of range. The
 * names are what front ends accept from their users. */
KT46VA_API const char *KT46VAX_LevelName(int32_t encoderLevel);

/* The level of a name as KT46VAX_LevelName gives it (exact, lower case), stored in
 * *encoderLevel. Returns CODEC_OK, or KT46VAX_ERR_ARGUMENT for any other text. */
KT46VA_API int32_t KT46VAX_LevelFromName(const char *name, int32_t *encoderLevel);

#ifdef __cplusplus
}
#endif

#endif /* KT46VA32EXT_H */
