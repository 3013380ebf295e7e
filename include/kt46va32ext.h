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
 * The decoder of an instance is the reference decoder: its output equals libkt46va32's.
 * A receiver (below) decodes a stream with a choice of concealment for lost frames.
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

/* Concealment of lost frames in a receiver. */
#define KT46VAX_CONCEALMENT_STANDARD 0 /* the reference decoder's; no delay */
#define KT46VAX_CONCEALMENT_ENHANCED 1 /* recovers sooner after a gap; one frame of delay */
#define KT46VAX_CONCEALMENT_COUNT 2

/* Opaque handle of one receiver: the decoding side of a conversation, frame by frame. */
typedef struct KT46VAX_Receiver *KT46VAX_ReceiverHandle;

/* Allocates and resets a receiver with the given concealment and stores it in *handle (null
 * on failure). The handler is as for KT46VAX_CodecOpen; it gets the warning lines of each
 * frame once, as the frame arrives, as a standard decoder prints them. Returns CODEC_OK,
 * KT46VAX_ERR_ARGUMENT (concealment out of range, or a null handle pointer), or
 * CODEC_ERR_ALLOC. */
KT46VA_API int32_t KT46VAX_ReceiverOpen(KT46VAX_ReceiverHandle *handle, int32_t concealment,
                                        KT46VAX_MessageHandler messageHandler,
                                        void *messageContext);

/* Frees the receiver; a null handle is ignored. Always returns CODEC_OK. */
KT46VA_API int32_t KT46VAX_ReceiverClose(KT46VAX_ReceiverHandle handle);

/* Starts a new stream: everything held or remembered is dropped. Returns CODEC_OK or
 * CODEC_ERR_NOT_OPEN. */
KT46VA_API int32_t KT46VAX_ReceiverReset(KT46VAX_ReceiverHandle handle);

/* Frames by which the output trails the input: 0 for the standard concealment, 1 for the
 * enhanced one. Returns it, or -1 for a handle that is not open. */
KT46VA_API int32_t KT46VAX_ReceiverDelay(KT46VAX_ReceiverHandle handle);

/* Takes the next frame of the stream (10 bytes, or null for a lost one) and writes the
 * 80 samples of the oldest slot not yet given out, if there is one now: *sampleCount is
 * 80, or 0 while the receiver holds back its delay (the first call with the enhanced
 * concealment). Returns CODEC_OK, CODEC_ERR_NOT_OPEN, or KT46VAX_ERR_ARGUMENT for a null
 * speech or sampleCount pointer (both refusals write nothing and change nothing). */
KT46VA_API int32_t KT46VAX_ReceiverPush(KT46VAX_ReceiverHandle handle, const uint8_t *frame,
                                        int16_t *speech, int32_t *sampleCount);

/* At the end of a stream: writes the 80 samples of a slot still held back and sets
 * *sampleCount to 80, or sets it to 0 when nothing is held. Call it until it gives 0; the
 * receiver is then ready for a new stream as after KT46VAX_ReceiverReset. Returns CODEC_OK,
 * CODEC_ERR_NOT_OPEN, or KT46VAX_ERR_ARGUMENT as KT46VAX_ReceiverPush does. */
KT46VA_API int32_t KT46VAX_ReceiverFlush(KT46VAX_ReceiverHandle handle, int16_t *speech,
                                         int32_t *sampleCount);

/* The name of a concealment ("standard", "enhanced"), or null out of range; and the
 * concealment of a name. As for the levels (a null pointer for the result is refused too). */
KT46VA_API const char *KT46VAX_ConcealmentName(int32_t concealment);
KT46VA_API int32_t KT46VAX_ConcealmentFromName(const char *name, int32_t *concealment);

#ifdef __cplusplus
}
#endif

#endif /* KT46VA32EXT_H */
