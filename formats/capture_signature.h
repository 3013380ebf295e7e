#pragma once

#include <cstdint>
#include <span>

namespace kt46va::formats {

// What a packet capture's first four bytes say about it; none when they are not a capture's.
enum class CaptureSignature { none, pcap, pcapng };

// Recognises the captures that libpcap reads: pcap with microsecond or nanosecond times in
// either byte order, and pcapng. Pure, so that readers without libpcap can refuse a capture
// where they expect frames.
CaptureSignature CaptureStarting(std::span<const std::uint8_t> start);

}  // namespace kt46va::formats
