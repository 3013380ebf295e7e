/*
 * The native library's output and speed, for the WebAssembly tests and the speed script to
 * compare with. Uses the public C interface only, as any program linked with libkt46va32 would.
 *
 *   native_codec encode SPEECH FRAMES          headerless 16-bit little-endian samples in,
 *                                              10-byte frames back to back out
 *   native_codec decode FRAMES LOST SPEECH     LOST holds one byte a frame (nonzero: lost),
 *                                              or is "-" when no frame is lost
 *   native_codec speed SPEECH ROUNDS           codes SPEECH ROUNDS times in each direction and
 *                                              prints the microseconds per 10 ms frame
 */
#define _POSIX_C_SOURCE 199309L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kt46va32.h"

typedef struct {
    uint8_t* bytes;
    size_t size;
} Buffer;

static void fail(const char* what, const char* path) {
    fprintf(stderr, "native_codec: %s %s\n", what, path);
    exit(1);
}

static Buffer read_file(const char* path) {
    Buffer buffer = {NULL, 0};
    FILE* file = fopen(path, "rb");
    if (file == NULL) fail("cannot open", path);
    size_t capacity = 0;
    for (;;) {
        if (buffer.size == capacity) {
            capacity = capacity ? 2 * capacity : 65536;
            buffer.bytes = realloc(buffer.bytes, capacity);
            if (buffer.bytes == NULL) fail("out of memory reading", path);
        }
        size_t got = fread(buffer.bytes + buffer.size, 1, capacity - buffer.size, file);
        if (got == 0) break;
        buffer.size += got;
    }
    if (ferror(file)) fail("cannot read", path);
    fclose(file);
    return buffer;
}

static void write_file(const char* path, const void* bytes, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == NULL || fwrite(bytes, 1, size, file) != size || fclose(file) != 0)
        fail("cannot write", path);
}

static KT46VA_Handle open_codec(void) {
    KT46VA_Handle codec = NULL;
    if (KT46VA_CodecOpen(&codec) != CODEC_OK) fail("cannot open", "a codec instance");
    return codec;
}

/* Samples are little-endian in the file and native in memory. */
static void samples_from_bytes(const uint8_t* bytes, int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        samples[i] = (int16_t)(uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

static void samples_to_bytes(const int16_t* samples, uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = (uint8_t)((uint16_t)samples[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)((uint16_t)samples[i] >> 8);
    }
}

/* Encodes every whole frame of speech bytes into frames. */
static void encode_all(KT46VA_Handle codec, const Buffer* speech, uint8_t* frames) {
    size_t count = speech->size / (2 * KT46VA_FRAME_SAMPLES);
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t written;
    for (size_t n = 0; n < count; ++n) {
        samples_from_bytes(speech->bytes + n * 2 * KT46VA_FRAME_SAMPLES, samples,
                           KT46VA_FRAME_SAMPLES);
        KT46VA_SpeechEncode(codec, samples, frames + n * KT46VA_FRAME_BYTES, &written);
    }
}

/* Decodes count frames into speech bytes; lost may be null. */
static void decode_all(KT46VA_Handle codec, const uint8_t* frames, const uint8_t* lost,
                       size_t count, uint8_t* speech) {
    int16_t samples[KT46VA_FRAME_SAMPLES];
    int32_t written;
    for (size_t n = 0; n < count; ++n) {
        const uint8_t* frame = lost && lost[n] ? NULL : frames + n * KT46VA_FRAME_BYTES;
        KT46VA_SpeechDecode(codec, frame, samples, &written);
        samples_to_bytes(samples, speech + n * 2 * KT46VA_FRAME_SAMPLES, KT46VA_FRAME_SAMPLES);
    }
}

static void* allocate(size_t size) {
    void* bytes = malloc(size ? size : 1);
    if (bytes == NULL) fail("out of memory for", "the output");
    return bytes;
}

static int encode_command(const char* speech_path, const char* frames_path) {
    Buffer speech = read_file(speech_path);
    size_t count = speech.size / (2 * KT46VA_FRAME_SAMPLES);
    uint8_t* frames = allocate(count * KT46VA_FRAME_BYTES);
    KT46VA_Handle codec = open_codec();
    encode_all(codec, &speech, frames);
    KT46VA_CodecClose(codec);
    write_file(frames_path, frames, count * KT46VA_FRAME_BYTES);
    free(frames);
    free(speech.bytes);
    return 0;
}

static int decode_command(const char* frames_path, const char* lost_path,
                          const char* speech_path) {
    Buffer frames = read_file(frames_path);
    size_t count = frames.size / KT46VA_FRAME_BYTES;
    Buffer lost = {NULL, 0};
    if (strcmp(lost_path, "-") != 0) {
        lost = read_file(lost_path);
        if (lost.size != count) fail("needs one byte a frame in", lost_path);
    }
    uint8_t* speech = allocate(count * 2 * KT46VA_FRAME_SAMPLES);
    KT46VA_Handle codec = open_codec();
    decode_all(codec, frames.bytes, lost.bytes, count, speech);
    KT46VA_CodecClose(codec);
    write_file(speech_path, speech, count * 2 * KT46VA_FRAME_SAMPLES);
    free(speech);
    free(lost.bytes);
    free(frames.bytes);
    return 0;
}

static double seconds_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}

static int speed_command(const char* speech_path, const char* rounds_text) {
    Buffer speech = read_file(speech_path);
    long rounds = strtol(rounds_text, NULL, 10);
    size_t count = speech.size / (2 * KT46VA_FRAME_SAMPLES);
    if (rounds < 1 || count == 0) fail("needs at least one round and one frame, got", rounds_text);
    uint8_t* frames = allocate(count * KT46VA_FRAME_BYTES);
    uint8_t* decoded = allocate(count * 2 * KT46VA_FRAME_SAMPLES);
    KT46VA_Handle codec = open_codec();

    double start = seconds_now();
    for (long round = 0; round < rounds; ++round) encode_all(codec, &speech, frames);
    double encode_seconds = seconds_now() - start;
    start = seconds_now();
    for (long round = 0; round < rounds; ++round)
        decode_all(codec, frames, NULL, count, decoded);
    double decode_seconds = seconds_now() - start;

    KT46VA_CodecClose(codec);
    double per_frame = 1e6 / ((double)rounds * (double)count);
    printf("{\"encodeMicroseconds\": %.3f, \"decodeMicroseconds\": %.3f}\n",
           encode_seconds * per_frame, decode_seconds * per_frame);
    free(decoded);
    free(frames);
    free(speech.bytes);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "encode") == 0) return encode_command(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "decode") == 0)
        return decode_command(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "speed") == 0) return speed_command(argv[2], argv[3]);
    fprintf(stderr,
            "usage: native_codec encode SPEECH FRAMES\n"
            "       native_codec decode FRAMES LOST|- SPEECH\n"
            "       native_codec speed SPEECH ROUNDS\n");
    return 2;
}
