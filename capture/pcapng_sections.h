#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kt46va::capture {

// Follows the blocks of a pcapng file as its bytes pass by, to tell what libpcap does not: that
// the file is pcapng at all, and that a later section is written in the other byte order, which
// libpcap reads as a block of absurd size. Gives up quietly on a block it cannot follow, leaving
// the judgement of the file to libpcap.
class PcapngSections {
public:
    // The next bytes of the file, in order.
    void consume(std::span<const std::uint8_t> bytes);

    bool isPcapng() const { return pcapng_; }
    // A section after the first is in the other byte order.
    bool otherByteOrder() const { return otherByteOrder_; }

private:
    // A block's type, its length and, in a section header, the byte-order magic.
    static constexpr std::size_t kBlockStartBytes = 12;

    void readBlockStart();

    std::array<std::uint8_t, kBlockStartBytes> start_{};
    std::size_t startBytes_ = 0;
    std::uint64_t skip_ = 0;  // of the current block, after its start
    bool begun_ = false;
    bool pcapng_ = false;
    bool bigEndian_ = false;
    bool otherByteOrder_ = false;
    bool following_ = true;
};

}  // namespace kt46va::capture
