#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/udp_datagram.h"

namespace kt46va::capture {

// Datagrams being put together at once; a new one beyond them pushes out the oldest.
constexpr std::size_t kMaxDatagramsInReassembly = 64;
// The most that IP's 16-bit lengths let a datagram's data reach.
constexpr std::size_t kMaxReassembledBytes = 65535;
// How long, by the capture's times, a datagram may take to arrive whole, as Linux waits.
constexpr std::int64_t kReassemblyMicroseconds = 30 * 1000000;

struct FragmentCounts {
    std::int64_t fragments = 0;    // IP fragments read
    std::int64_t reassembled = 0;  // datagrams they made whole
    std::int64_t unused = 0;       // fragments of no whole datagram, so far
    // Datagrams refused: fragments that overlap, or that reach beyond IP's lengths or the
    // datagram's last fragment.
    std::int64_t refused = 0;
};

// Puts IPv4 and IPv6 datagrams sent in fragments back together, within bounds: at most
// kMaxDatagramsInReassembly at a time, each of at most kMaxReassembledBytes, within
// kReassemblyMicroseconds of its first fragment. A datagram with fragments that overlap is
// refused whole, with the fragments of it that are still to come, as IPv6 requires and as is
// safe for IPv4 too; a fragment repeated exactly is taken once. A fragment that the capture cut
// short ends the datagram's data where its bytes end, and the datagram is marked cut.
class FragmentReassembly {
public:
    // The whole datagram when this fragment completes one: its data stays valid until the
    // next call.
    std::optional<IpPacket> add(const IpPacket& fragment, std::int64_t timeMicroseconds);

    FragmentCounts counts() const;

private:
    struct Key {
        bool ipv6 = false;
        std::array<std::uint8_t, 16> source{};
        std::array<std::uint8_t, 16> destination{};
        std::uint8_t protocol = 0;  // IPv4's key has it; IPv6 takes the first fragment's
        std::uint32_t identification = 0;

        bool operator==(const Key&) const = default;
    };
    struct Piece {
        std::size_t offset = 0;
        std::size_t bytes = 0;           // as its header gives them
        std::vector<std::uint8_t> data;  // as the capture kept them
    };
    struct Datagram {
        Key key;
        Endpoint source;
        Endpoint destination;
        std::int64_t firstMicroseconds = 0;
        std::uint8_t protocol = 0;
        std::vector<Piece> pieces;  // in order of offset, none overlapping
        std::optional<std::size_t> totalBytes;
        std::int64_t fragments = 0;
        bool refused = false;
    };

    Datagram& datagramFor(const IpPacket& fragment, std::int64_t timeMicroseconds);
    void dropExpired(std::int64_t timeMicroseconds);
    // False when the fragment contradicts what the datagram has: then it is refused.
    static bool place(Datagram& datagram, const IpPacket& fragment);
    std::optional<IpPacket> assemble(const Datagram& datagram);

    std::vector<Datagram> pending_;  // oldest first
    std::vector<std::uint8_t> assembled_;
    FragmentCounts counts_;
    std::int64_t usedFragments_ = 0;
};

}  // namespace kt46va::capture
