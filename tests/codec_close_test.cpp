// KT46VA_CodecClose and a handle used after it. The test program replaces the C library's
// free so that it can hold one block back: the closed instance then stays readable, and a
// call with its handle can be seen refused without touching freed memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/codec_instance.h"
#include "kt46va32.h"
#include "refused_calls.h"

// The allocator behind free: the C library's, or AddressSanitizer's.
#if defined(__SANITIZE_ADDRESS__)
extern "C" void __interceptor_free(void* block);
#define KT46VA_UNDERLYING_FREE __interceptor_free
#else
extern "C" void __libc_free(void* block);
#define KT46VA_UNDERLYING_FREE __libc_free
#endif

namespace {
void* blockToHoldBack = nullptr;
}  // namespace

extern "C" void free(void* block) {
    if (block != nullptr && block == blockToHoldBack) return;
    KT46VA_UNDERLYING_FREE(block);
}

namespace {

using kt46va::CodecInstance;
using kt46va::FLAG_OPEN;
using kt46va_test::ExpectEveryCallRefused;

// Opens an instance and closes it with its memory held back; the caller frees it.
KT46VA_Handle ClosedButStillAllocated() {
    KT46VA_Handle handle = nullptr;
    EXPECT_EQ(KT46VA_CodecOpen(&handle), CODEC_OK);
    blockToHoldBack = handle;
    EXPECT_EQ(KT46VA_CodecClose(handle), CODEC_OK);
    return handle;
}

void FreeHeldBack(KT46VA_Handle handle) {
    blockToHoldBack = nullptr;
    KT46VA_UNDERLYING_FREE(handle);
}

TEST(CodecClose, ClearsTheOpenMarkBeforeFreeing) {
    KT46VA_Handle handle = ClosedButStillAllocated();
    EXPECT_EQ(handle->statusFlags & FLAG_OPEN, 0u);
    FreeHeldBack(handle);
}

// As long as the memory of a closed instance is not reused, every call with its handle is
// refused and writes neither the instance nor the caller's buffers.
TEST(CodecClose, CallsWithAClosedHandleAreRefusedUntouched) {
    KT46VA_Handle handle = ClosedButStillAllocated();
    std::vector<unsigned char> before(sizeof(CodecInstance));
    std::memcpy(before.data(), handle, before.size());

    ExpectEveryCallRefused(handle);
    EXPECT_EQ(std::memcmp(before.data(), handle, before.size()), 0);
    FreeHeldBack(handle);
}

}  // namespace
