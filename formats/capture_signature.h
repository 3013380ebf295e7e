#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kt46va::formats {

// The bytes that tell a packet capture by its start.
constexpr std::size_t kCaptureSignatureBytes = 4;

// Whether a file's first four bytes are those of a packet capture that libpcap reads: pcap with
// microsecond or nanosecond times in either byte order (and the modified pcap of old Linux
// tools), or pcapng.
bool IsCaptureMagic(std::span<const std::uint8_t> start);

}  // namespace kt46va::formats
