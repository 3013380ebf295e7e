// Writing the fields of crafted packets and capture files, for the capture tests: network
// headers are big-endian, the pcap and pcapng files these tests write little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/byte_order.h"

namespace kt46va_test {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& bytes, std::size_t at, unsigned value) {
    kt46va::formats::StoreBigEndian16(static_cast<std::uint16_t>(value), &bytes[at]);
}

inline void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    kt46va::formats::StoreBigEndian32(value, &bytes[at]);
}

inline void Append16Le(Bytes& bytes, unsigned value) {
    bytes.resize(bytes.size() + 2);
    kt46va::formats::StoreLittleEndian16(static_cast<std::uint16_t>(value),
                                         &bytes[bytes.size() - 2]);
}

inline void Append32Le(Bytes& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    kt46va::formats::StoreLittleEndian32(value, &bytes[bytes.size() - 4]);
}

}  // namespace kt46va_test
