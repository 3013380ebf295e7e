#pragma once

#include <cstdint>

namespace kt46va::formats {

// Files and packets fix their byte order whatever the host's: headerless samples, G.192 words and
// the pcap file's own fields are little-endian, network headers big-endian.

inline std::uint16_t LoadLittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline void StoreLittleEndian16(std::uint16_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint32_t LoadLittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(LoadLittleEndian16(bytes + 2)) << 16 |
           LoadLittleEndian16(bytes);
}

inline void StoreLittleEndian32(std::uint32_t value, std::uint8_t* bytes) {
    StoreLittleEndian16(static_cast<std::uint16_t>(value), bytes);
    StoreLittleEndian16(static_cast<std::uint16_t>(value >> 16), bytes + 2);
}

inline std::uint16_t LoadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(LoadBigEndian16(bytes)) << 16 | LoadBigEndian16(bytes + 2);
}

inline void StoreBigEndian16(std::uint16_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
}

inline void StoreBigEndian32(std::uint32_t value, std::uint8_t* bytes) {
    StoreBigEndian16(static_cast<std::uint16_t>(value >> 16), bytes);
    StoreBigEndian16(static_cast<std::uint16_t>(value), bytes + 2);
}

}  // namespace kt46va::formats
