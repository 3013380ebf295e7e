// KT46VA_CodecOpen when the allocation of the instance fails. The test program replaces the
// C library's calloc so that it can refuse one request on demand.
#include <gtest/gtest.h>

#include <cstddef>

#include "kt46va32.h"

// The allocator behind calloc: the C library's, or AddressSanitizer's, whose free the
// instance will meet again when it is closed.
#if defined(__SANITIZE_ADDRESS__)
extern "C" void* __interceptor_calloc(size_t count, size_t size);
#define KT46VA_UNDERLYING_CALLOC __interceptor_calloc
#else
extern "C" void* __libc_calloc(size_t count, size_t size);
#define KT46VA_UNDERLYING_CALLOC __libc_calloc
#endif

namespace {
bool refuseNextCalloc = false;
}  // namespace

extern "C" void* calloc(size_t count, size_t size) {
    if (refuseNextCalloc) {
        refuseNextCalloc = false;
        return nullptr;
    }
    return KT46VA_UNDERLYING_CALLOC(count, size);
}

namespace {

TEST(CodecOpenFailure, ReportsTheFailureAndLeavesANullHandle) {
    KT46VA_Handle handle = reinterpret_cast<KT46VA_Handle>(&refuseNextCalloc);
    testing::internal::CaptureStdout();
    refuseNextCalloc = true;
    const int32_t status = KT46VA_CodecOpen(&handle);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, CODEC_ERR_ALLOC);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(printed, "Failed to Open CODEC Instance");
    EXPECT_EQ(KT46VA_CodecClose(handle), CODEC_OK);
    EXPECT_EQ(KT46VA_EncodeInit(handle), CODEC_ERR_NOT_OPEN);
}

TEST(CodecOpenFailure, OpensNormallyOtherwise) {
    KT46VA_Handle handle = nullptr;
    EXPECT_EQ(KT46VA_CodecOpen(&handle), CODEC_OK);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(KT46VA_CodecClose(handle), CODEC_OK);
}

}  // namespace
