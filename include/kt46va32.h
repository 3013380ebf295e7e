/*
 * kt46va32: G.729 Annex A speech codec (CS-ACELP, 8 kbit/s) in single-precision
 * floating point.
 *
 * Open one instance per conversation; it holds an encoder and a decoder with separate
 * state. Call the encoder once per 80 samples (10 ms at 8000 samples per second) and the
 * decoder once per received 10-byte frame, or with a null frame when a frame was lost.
 * Calls on one instance must not overlap; separate instances are independent.
 */
#ifndef KT46VA32_H
#define KT46VA32_H

#include <stdint.h>

#if defined(_WIN32)
#define KT46VA_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KT46VA_API __attribute__((visibility("default")))
#else
#define KT46VA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Samples per call in each direction, and bytes per coded frame. */
#define KT46VA_FRAME_SAMPLES 80
#define KT46VA_FRAME_BYTES 10

/* Status codes returned by every function. */
#define CODEC_OK 0           /* the call did its work */
#define CODEC_ERR_ALLOC 1    /* KT46VA_CodecOpen could not allocate the instance */
#define CODEC_ERR_NOT_OPEN 4 /* the handle is null or not an open instance; nothing was done */

/* Opaque handle of one codec instance. */
typedef struct KT46VA_Codec *KT46VA_Handle;

/* Allocates and resets an instance and stores it in *handle (null on failure).
 * Returns CODEC_OK, or CODEC_ERR_ALLOC after printing "Failed to Open CODEC Instance"
 * on standard output. */
KT46VA_API int32_t KT46VA_CodecOpen(KT46VA_Handle *handle);

/* Frees the instance; a null handle is ignored. Always returns CODEC_OK. The handle must
 * not be used afterwards: a call with it is refused with CODEC_ERR_NOT_OPEN only as long as
 * its memory has not been handed out again, which nothing guarantees. */
KT46VA_API int32_t KT46VA_CodecClose(KT46VA_Handle handle);

/* Resets the encoder side, as after KT46VA_CodecOpen; the decoder side is untouched.
 * Returns CODEC_OK or CODEC_ERR_NOT_OPEN. */
KT46VA_API int32_t KT46VA_EncodeInit(KT46VA_Handle handle);

/* Resets the decoder side, as after KT46VA_CodecOpen; the encoder side is untouched.
 * Returns CODEC_OK or CODEC_ERR_NOT_OPEN. */
KT46VA_API int32_t KT46VA_DecodeInit(KT46VA_Handle handle);

/* Encodes 80 samples into one 10-byte frame, writes all 10 bytes and sets *byteCount to 10.
 * Returns CODEC_OK, or CODEC_ERR_NOT_OPEN without writing anything. */
KT46VA_API int32_t KT46VA_SpeechEncode(KT46VA_Handle handle, const int16_t *speech,
                                       uint8_t *frame, int32_t *byteCount);

/* Decodes one 10-byte frame, or conceals a lost one when frame is null, into 80 samples,
 * and sets *byteCount to 10. Returns CODEC_OK, or CODEC_ERR_NOT_OPEN without writing
 * anything. */
KT46VA_API int32_t KT46VA_SpeechDecode(KT46VA_Handle handle, const uint8_t *frame,
                                       int16_t *speech, int32_t *byteCount);

#ifdef __cplusplus
}
#endif

#endif /* KT46VA32_H */
