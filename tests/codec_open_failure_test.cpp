// KT46VA_CodecOpen when the allocation of the instance fails. The test program replaces the
// C library's calloc so that it can refuse one request on demand.
#include <gtest/gtest.h>

#include <cstddef>

#include "kt46va32.h"

extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {
bool refuseNextCalloc = false;
}  // namespace

extern "C" void* calloc(size_t count, size_t size) {
    if (refuseNextCalloc) {
        refuseNextCalloc = false;
        return nullptr;
    }
    return __libc_calloc(count, size);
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
