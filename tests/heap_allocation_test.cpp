// Coding allocates nothing: once KT46VA_CodecOpen has returned, encoding, decoding and
// concealing run on the instance alone. This program counts every call of the C and C++
// allocators (it replaces them, forwarding to glibc's own), so the count is measured rather
// than read from the code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "interface/codec_instance.h"
#include "kt46va32.h"
#include "kt46va32ext.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KT46VA_COUNT_ALLOCATIONS 0  // the sanitizer owns the allocator
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KT46VA_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(KT46VA_COUNT_ALLOCATIONS) && defined(__GLIBC__)
#define KT46VA_COUNT_ALLOCATIONS 1
#endif
#ifndef KT46VA_COUNT_ALLOCATIONS
#define KT46VA_COUNT_ALLOCATIONS 0
#endif

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

#if KT46VA_COUNT_ALLOCATIONS
namespace {
void Count() {
    if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
    Count();
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : ENOMEM;
}
}  // extern "C"

void* operator new(size_t size) {
    Count();
    if (void* pointer = __libc_malloc(size ? size : 1)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    std::free(pointer);
}
#endif

namespace {

class CountedAllocations {
public:
    CountedAllocations() {
        allocations = 0;
        counting = true;
    }
    ~CountedAllocations() { counting = false; }
    long Count() const { return allocations; }
};

TEST(HeapAllocations, TheCounterSeesAllocations) {
    if (!KT46VA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted in this build";
    long seen = 0;
    {
        CountedAllocations counted;
        void* block = std::malloc(16);
        std::vector<int>* values = new std::vector<int>(8);
        seen = counted.Count();
        delete values;
        std::free(block);
    }
    EXPECT_EQ(seen, 3);  // malloc, the vector object and its elements
}

TEST(HeapAllocations, NoneWhileEncodingDecodingAndConcealing) {
    if (!KT46VA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted in this build";
    const std::vector<int16_t> speech = kt46va_test::SpeechClip();
    constexpr size_t kFrames = 400;
    ASSERT_GE(speech.size(), kFrames * KT46VA_FRAME_SAMPLES);
    KT46VA_Handle codec = nullptr;
    {
        CountedAllocations counted;
        ASSERT_EQ(KT46VA_CodecOpen(&codec), 0);
        EXPECT_EQ(counted.Count(), 1);  // the instance itself
    }
    long during = 0;
    {
        CountedAllocations counted;
        for (size_t i = 0; i < kFrames; ++i) {
            uint8_t frame[KT46VA_FRAME_BYTES];
            int16_t samples[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            KT46VA_SpeechEncode(codec, &speech[i * KT46VA_FRAME_SAMPLES], frame, &count);
            // Every fifth frame is lost, in bursts of up to three in the second half.
            const bool lost = i % 5 == 4 || (i > kFrames / 2 && i % 7 < 3);
            KT46VA_SpeechDecode(codec, lost ? nullptr : frame, samples, &count);
            if (i == kFrames / 2) {
                KT46VA_EncodeInit(codec);
                KT46VA_DecodeInit(codec);
            }
        }
        during = counted.Count();
    }
    KT46VA_CodecClose(codec);
    EXPECT_EQ(during, 0);
}

// A receiver allocates its record and its decoders when it opens, and nothing afterwards,
// whatever it conceals, flushes or resets.
TEST(HeapAllocations, NoneWhileReceiving) {
    if (!KT46VA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted in this build";
    const std::vector<uint8_t> frames = [] {
        kt46va_test::OpenCodec encoder;
        return kt46va_test::EncodeAll(encoder.get(), kt46va_test::SpeechClip());
    }();
    const size_t frameCount = frames.size() / KT46VA_FRAME_BYTES;
    for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
        KT46VAX_ReceiverHandle receiver = nullptr;
        {
            CountedAllocations counted;
            ASSERT_EQ(KT46VAX_ReceiverOpen(&receiver, concealment, nullptr, nullptr), CODEC_OK);
            // The record and one decoder, and the shadow decoder of the enhanced concealment.
            EXPECT_EQ(counted.Count(), concealment == KT46VAX_CONCEALMENT_ENHANCED ? 3 : 2);
        }
        long during = 0;
        {
            CountedAllocations counted;
            int16_t samples[KT46VA_FRAME_SAMPLES];
            int32_t count = 0;
            for (size_t i = 0; i < frameCount; ++i) {
                const bool lost = i % 5 == 4 || (i > frameCount / 2 && i % 7 < 3);
                KT46VAX_ReceiverPush(receiver, lost ? nullptr : &frames[i * KT46VA_FRAME_BYTES],
                                     samples, &count);
                if (i == frameCount / 3) KT46VAX_ReceiverReset(receiver);
                if (i == 2 * frameCount / 3) KT46VAX_ReceiverFlush(receiver, samples, &count);
            }
            KT46VAX_ReceiverFlush(receiver, samples, &count);
            during = counted.Count();
        }
        KT46VAX_ReceiverClose(receiver);
        EXPECT_EQ(during, 0) << KT46VAX_ConcealmentName(concealment);
    }
}

// One instance holds both directions; it must stay small enough for thousands per process.
TEST(HeapAllocations, InstanceIsAtMostSixKibibytes) {
    EXPECT_LE(sizeof(kt46va::CodecInstance), 6u * 1024u);
    std::printf("instance: %zu bytes (encoder %zu, decoder %zu)\n", sizeof(kt46va::CodecInstance),
                sizeof(kt46va::EncoderState), sizeof(kt46va::DecoderState));
}

}  // namespace
