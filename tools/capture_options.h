#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kt46va::tool {

// What the commands take from the command line for packet captures.
struct CaptureOptions {
    // Reading: which streams to decode, and the payload type that carries G.729.
    std::optional<std::uint32_t> ssrc;
    bool all = false;
    std::optional<int> payloadType;
    std::optional<std::string> source;  // the sender's address, port or both
    std::optional<int> maxGapSeconds;
    // Writing: milliseconds of speech per packet and the UDP ports.
    std::optional<int> packetMilliseconds;
    std::optional<int> sourcePort;
    std::optional<int> destinationPort;
};

}  // namespace kt46va::tool
