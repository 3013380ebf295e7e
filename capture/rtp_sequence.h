#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kt46va::capture {

struct SequenceCounts {
    std::int64_t packets = 0;     // packets received, duplicates included
    std::int64_t lost = 0;        // sequence numbers between the first and last never received
    std::int64_t duplicated = 0;  // packets whose sequence number had already arrived
    std::int64_t reordered = 0;   // packets that arrived after one with a later sequence number
};

struct SequenceOrder {
    std::vector<std::size_t> order;  // indexes of the packets in sequence order, one per number
    SequenceCounts counts;
};

// Puts one stream's packets, given by their 16-bit sequence numbers in the order of arrival, in
// sequence order. Each number is read as the one nearest to the highest so far, so that the
// numbers go on across the wrap from 65535 to 0 and a late packet falls before its successors.
// Of a duplicated number the first arrival is kept.
SequenceOrder OrderBySequence(std::span<const std::uint16_t> sequenceNumbers);

}  // namespace kt46va::capture
