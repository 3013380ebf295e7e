#include "formats/capture_signature.h"

#include "formats/byte_order.h"

namespace kt46va::formats {

namespace {

constexpr std::uint32_t kPcapMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNanoseconds = 0xA1B23C4D;
constexpr std::uint32_t kPcapModified = 0xA1B2CD34;
constexpr std::uint32_t kPcapngSectionHeader = 0x0A0D0D0A;

}  // namespace

bool IsCaptureMagic(std::span<const std::uint8_t> start) {
    if (start.size() < kCaptureSignatureBytes) {
        return false;
    }
    std::uint32_t bigEndian = LoadBigEndian32(start.data());
    std::uint32_t littleEndian = LoadLittleEndian32(start.data());
    for (std::uint32_t known : {kPcapMicroseconds, kPcapNanoseconds, kPcapModified}) {
        if (bigEndian == known || littleEndian == known) {
            return true;
        }
    }
    return bigEndian == kPcapngSectionHeader;
}

}  // namespace kt46va::formats
