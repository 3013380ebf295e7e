#include "capture/pcapng_sections.h"

#include <algorithm>

#include "formats/byte_order.h"

namespace kt46va::capture {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;  // the same in either byte order
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kSmallestBlock = 12;

}  // namespace

void PcapngSections::consume(std::span<const std::uint8_t> bytes) {
    while (following_ && !bytes.empty()) {
        if (skip_ > 0) {
            std::size_t skipped =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            skip_ -= skipped;
            bytes = bytes.subspan(skipped);
            continue;
        }
        std::size_t taken = std::min(kBlockStartBytes - startBytes_, bytes.size());
        std::copy_n(bytes.begin(), taken,
                    start_.begin() + static_cast<std::ptrdiff_t>(startBytes_));
        startBytes_ += taken;
        bytes = bytes.subspan(taken);
        if (startBytes_ == kBlockStartBytes) {
            readBlockStart();
            startBytes_ = 0;
        }
    }
}

void PcapngSections::readBlockStart() {
    bool sectionHeader = formats::LoadBigEndian32(start_.data()) == kSectionHeader;
    bool first = !begun_;
    begun_ = true;
    if (first) {
        pcapng_ = sectionHeader;
    }
    if (!pcapng_) {
        following_ = false;
        return;
    }
    if (sectionHeader) {
        bool bigEndian = formats::LoadBigEndian32(start_.data() + 8) == kByteOrderMagic;
        if (!bigEndian && formats::LoadLittleEndian32(start_.data() + 8) != kByteOrderMagic) {
            following_ = false;
            return;
        }
        if (!first && bigEndian != bigEndian_) {
            otherByteOrder_ = true;
            following_ = false;
            return;
        }
        bigEndian_ = bigEndian;
    }
    std::uint32_t length = bigEndian_ ? formats::LoadBigEndian32(start_.data() + 4)
                                      : formats::LoadLittleEndian32(start_.data() + 4);
    if (length < kSmallestBlock || length % 4 != 0) {
        following_ = false;
        return;
    }
    skip_ = length - kBlockStartBytes;
}

}  // namespace kt46va::capture
