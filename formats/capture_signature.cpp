#include "formats/capture_signature.h"

#include "formats/byte_order.h"

namespace kt46va::formats {

namespace {

constexpr std::uint32_t kPcapMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNanoseconds = 0xA1B23C4D;
constexpr std::uint32_t kPcapModified = 0xA1B2CD34;
constexpr std::uint32_t kPcapngSectionHeader = 0x0A0D0D0A;

std::uint32_t ByteSwapped(std::uint32_t value) {
    return (value >> 24) | (value >> 8 & 0xFF00) | (value << 8 & 0xFF0000) | (value << 24);
}

}  // namespace

CaptureSignature CaptureStarting(std::span<const std::uint8_t> start) {
    if (start.size() < 4) {
        return CaptureSignature::none;
    }
    std::uint32_t magic = LoadBigEndian32(start.data());
    for (std::uint32_t known : {kPcapMicroseconds, kPcapNanoseconds, kPcapModified}) {
        if (magic == known || magic == ByteSwapped(known)) {
            return CaptureSignature::pcap;
        }
    }
    return magic == kPcapngSectionHeader ? CaptureSignature::pcapng : CaptureSignature::none;
}

}  // namespace kt46va::formats
