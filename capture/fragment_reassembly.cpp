#include "capture/fragment_reassembly.h"

#include <algorithm>
#include <tuple>

namespace kt46va::capture {

namespace {

constexpr std::size_t kFragmentUnit = 8;

bool Overlap(std::size_t offset, std::size_t bytes, std::size_t otherOffset,
             std::size_t otherBytes) {
    return offset < otherOffset + otherBytes && otherOffset < offset + bytes;
}

}  // namespace

FragmentCounts FragmentReassembly::counts() const {
    FragmentCounts counts = counts_;
    counts.unused = counts_.fragments - usedFragments_;
    return counts;
}

void FragmentReassembly::dropExpired(std::int64_t timeMicroseconds) {
    // Capture times may go back as well as forward; either way far from the first fragment is
    // too late. Times lie within 2^61 microseconds of 1970, so the difference is a number.
    std::erase_if(pending_, [timeMicroseconds](const Datagram& datagram) {
        std::int64_t age = timeMicroseconds - datagram.firstMicroseconds;
        return age > kReassemblyMicroseconds || age < -kReassemblyMicroseconds;
    });
}

FragmentReassembly::Datagram& FragmentReassembly::datagramFor(const IpPacket& fragment,
                                                              std::int64_t timeMicroseconds) {
    Key key;
    key.ipv6 = fragment.source.ipv6;
    key.source = fragment.source.address;
    key.destination = fragment.destination.address;
    key.protocol = key.ipv6 ? 0 : fragment.protocol;
    key.identification = fragment.fragment->identification;
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [&key](const Datagram& datagram) { return datagram.key == key; });
    if (found != pending_.end()) {
        return *found;
    }
    if (pending_.size() >= kMaxDatagramsInReassembly) {
        pending_.erase(pending_.begin());
    }
    Datagram& datagram = pending_.emplace_back();
    datagram.key = key;
    datagram.source = fragment.source;
    datagram.destination = fragment.destination;
    datagram.firstMicroseconds = timeMicroseconds;
    return datagram;
}

bool FragmentReassembly::place(Datagram& datagram, const IpPacket& fragment) {
    const IpFragment& where = *fragment.fragment;
    std::size_t end = where.offset + where.bytes;
    if (end > kMaxReassembledBytes) {
        return false;
    }
    if (!where.moreFragments) {
        if (datagram.totalBytes && *datagram.totalBytes != end) {
            return false;
        }
        datagram.totalBytes = end;
    }
    if (datagram.totalBytes && end > *datagram.totalBytes) {
        return false;
    }
    std::vector<std::uint8_t> data(fragment.data.begin(), fragment.data.end());
    auto next = std::find_if(datagram.pieces.begin(), datagram.pieces.end(),
                             [&where](const Piece& piece) { return piece.offset > where.offset; });
    for (const Piece& piece : datagram.pieces) {
        bool same = piece.offset == where.offset && piece.bytes == where.bytes;
        if (same && piece.data == data) {
            return true;  // the same fragment again, as networks sometimes repeat one
        }
        if (same || Overlap(piece.offset, piece.bytes, where.offset, where.bytes) ||
            (datagram.totalBytes && piece.offset + piece.bytes > *datagram.totalBytes)) {
            return false;
        }
    }
    if (where.offset == 0) {
        datagram.protocol = fragment.protocol;
    }
    datagram.pieces.insert(next, Piece{where.offset, where.bytes, std::move(data)});
    return true;
}

std::optional<IpPacket> FragmentReassembly::assemble(const Datagram& datagram) {
    assembled_.clear();
    IpPacket whole;
    whole.source = datagram.source;
    whole.destination = datagram.destination;
    for (const Piece& piece : datagram.pieces) {
        assembled_.insert(assembled_.end(), piece.data.begin(), piece.data.end());
        if (piece.data.size() < piece.bytes) {
            whole.cut = true;
            break;
        }
    }
    whole.protocol = datagram.protocol;
    whole.data = assembled_;
    if (whole.source.ipv6) {
        // The datagram's own data may begin with extension headers, such as destination
        // options, before its upper layer.
        auto upper = SkipIpv6Extensions(whole.protocol, whole.data);
        if (!upper) {
            return std::nullopt;
        }
        std::tie(whole.protocol, whole.data) = *upper;
    }
    return whole;
}

std::optional<IpPacket> FragmentReassembly::add(const IpPacket& fragment,
                                                std::int64_t timeMicroseconds) {
    ++counts_.fragments;
    const IpFragment& where = *fragment.fragment;
    // Every fragment but the last carries a multiple of 8 bytes, and at least 8.
    if (where.moreFragments && (where.bytes == 0 || where.bytes % kFragmentUnit != 0)) {
        return std::nullopt;
    }
    dropExpired(timeMicroseconds);
    Datagram& datagram = datagramFor(fragment, timeMicroseconds);
    if (datagram.refused) {
        return std::nullopt;
    }
    if (!place(datagram, fragment)) {
        datagram.refused = true;
        datagram.pieces.clear();
        ++counts_.refused;
        return std::nullopt;
    }
    ++datagram.fragments;
    std::size_t covered = 0;
    for (const Piece& piece : datagram.pieces) {
        covered += piece.bytes;
    }
    if (!datagram.totalBytes || covered != *datagram.totalBytes ||
        datagram.pieces.front().offset != 0) {
        return std::nullopt;
    }
    std::optional<IpPacket> whole = assemble(datagram);
    ++counts_.reassembled;
    usedFragments_ += datagram.fragments;
    pending_.erase(pending_.begin() + (&datagram - pending_.data()));
    return whole;
}

}  // namespace kt46va::capture
