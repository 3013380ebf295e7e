// Writing the fields of crafted packets and capture files, for the capture tests: network
// headers are big-endian, the pcap and pcapng files these tests write little-endian (a pcapng
// section may be big-endian too).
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

inline void Append16(Bytes& bytes, unsigned value, bool bigEndian) {
    bytes.resize(bytes.size() + 2);
    if (bigEndian) {
        Put16(bytes, bytes.size() - 2, value);
    } else {
        kt46va::formats::StoreLittleEndian16(static_cast<std::uint16_t>(value),
                                             &bytes[bytes.size() - 2]);
    }
}

inline void Append32(Bytes& bytes, std::uint32_t value, bool bigEndian) {
    bytes.resize(bytes.size() + 4);
    if (bigEndian) {
        Put32(bytes, bytes.size() - 4, value);
    } else {
        kt46va::formats::StoreLittleEndian32(value, &bytes[bytes.size() - 4]);
    }
}

inline void Append16Le(Bytes& bytes, unsigned value) {
    Append16(bytes, value, false);
}

inline void Append32Le(Bytes& bytes, std::uint32_t value) {
    Append32(bytes, value, false);
}

}  // namespace kt46va_test
