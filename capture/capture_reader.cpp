#include "capture/capture_reader.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "formats/capture_signature.h"
#include "formats/format_error.h"

namespace kt46va::capture {

namespace {

// RTP runs between ports that the endpoints choose, never the system ports below 1024; the
// services there (DNS above all) send datagrams whose first bytes can pass for an RTP header.
constexpr std::uint16_t kFirstUserPort = 1024;

bool IsServicePort(std::uint16_t port) {
    return port < kFirstUserPort;
}

// Packet times are kept within about 73,000 years of 1970, so that the difference of any two
// fits in 64 bits; a capture can claim any time up to the 64-bit limit of its fields.
constexpr std::int64_t kMaxTimeMicroseconds = std::int64_t{1} << 61;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

// libpcap reads pcapng interfaces of one link type and snapshot length only.
constexpr const char* kMixedLinkTypes = "different from the type of the first interface";
constexpr const char* kMixedSnapshots = "different from the snapshot length of the first interface";

}  // namespace

std::int64_t PacketTimeMicroseconds(std::int64_t seconds, std::int64_t microseconds) {
    constexpr std::int64_t kMaxSeconds = kMaxTimeMicroseconds / kMicrosecondsPerSecond;
    seconds = std::clamp(seconds, -kMaxSeconds, kMaxSeconds);
    // A crafted pcap record may hold any fraction, even more than a second.
    microseconds =
        std::clamp<std::int64_t>(microseconds, -kMicrosecondsPerSecond, kMicrosecondsPerSecond);
    return std::clamp(seconds * kMicrosecondsPerSecond + microseconds, -kMaxTimeMicroseconds,
                      kMaxTimeMicroseconds);
}

bool IsCaptureMagic(std::span<const std::uint8_t> start) {
    return formats::CaptureStarting(start) != formats::CaptureSignature::none;
}

CaptureReader::CaptureReader(Source source, std::span<const std::uint8_t> alreadyRead,
                             std::string name)
    : source_(std::move(source)),
      alreadyRead_(alreadyRead.begin(), alreadyRead.end()),
      name_(std::move(name)) {
    cookie_io_functions_t functions{};
    functions.read = ReadCookie;
    std::FILE* stream = fopencookie(this, "rb", functions);
    if (stream == nullptr) {
        throw formats::FormatError(name_, std::string("cannot read: ") + std::strerror(errno));
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    capture_ = pcap_fopen_offline(stream, error);
    if (capture_ == nullptr) {
        std::fclose(stream);
        rethrowSourceFailure();
        throw formats::FormatError(name_,
                                   std::string("not a packet capture libpcap reads: ") + error);
    }
    linkType_ = pcap_datalink(capture_);
    snapLength_ = pcap_snapshot(capture_);
    if (!IsSupportedLinkType(linkType_)) {
        const char* linkName = pcap_datalink_val_to_name(linkType_);
        pcap_close(capture_);
        throw formats::FormatError(name_,
                                   "the capture's link type " + std::to_string(linkType_) +
                                       (linkName ? " (" + std::string(linkName) + ")" : "") +
                                       " is not Ethernet, Linux cooked, BSD loopback or raw IP");
    }
}

CaptureReader::~CaptureReader() {
    pcap_close(capture_);
}

ssize_t CaptureReader::ReadCookie(void* cookie, char* buffer, std::size_t count) {
    auto* reader = static_cast<CaptureReader*>(cookie);
    std::size_t pending = reader->alreadyRead_.size() - reader->alreadyReadUsed_;
    if (pending > 0) {
        std::size_t taken = std::min(pending, count);
        std::memcpy(buffer, reader->alreadyRead_.data() + reader->alreadyReadUsed_, taken);
        reader->alreadyReadUsed_ += taken;
        return static_cast<ssize_t>(taken);
    }
    // libpcap is C code, so a failure must not pass through it as an exception.
    try {
        return static_cast<ssize_t>(reader->source_(buffer, count));
    } catch (...) {
        reader->sourceFailure_ = std::current_exception();
        return -1;
    }
}

void CaptureReader::throwIfMixedInterfaces(const std::string& reason) const {
    for (auto [marker, what] : {std::pair{kMixedLinkTypes, "link types"},
                                std::pair{kMixedSnapshots, "snapshot lengths"}}) {
        if (reason.find(marker) != std::string::npos) {
            throw formats::FormatError(
                name_, std::string("the capture's interfaces have different ") + what +
                           ", and libpcap reads only captures whose interfaces all have the "
                           "same (" +
                           reason +
                           "); capture on one interface, or on 'any', or save each "
                           "interface's packets in a file of its own");
        }
    }
}

void CaptureReader::rethrowSourceFailure() {
    if (sourceFailure_) {
        std::rethrow_exception(std::exchange(sourceFailure_, nullptr));
    }
}

bool CaptureReader::next(CapturedRtp& packet) {
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        int status = pcap_next_ex(capture_, &header, &data);
        if (status == PCAP_ERROR_BREAK) {
            return false;
        }
        rethrowSourceFailure();
        if (status != 1) {
            std::string reason = pcap_geterr(capture_);
            throwIfMixedInterfaces(reason);
            cutShort_ = reason;
            return false;
        }
        ++packetsRead_;
        std::optional<UdpDatagram> datagram =
            FindUdpDatagram(linkType_, std::span<const std::uint8_t>(data, header->caplen));
        if (!datagram || IsServicePort(datagram->source.port) ||
            IsServicePort(datagram->destination.port)) {
            continue;
        }
        std::optional<RtpPacket> rtp = ParseRtpPacket(datagram->payload);
        if (!rtp) {
            continue;
        }
        packet.source = datagram->source;
        packet.destination = datagram->destination;
        packet.rtp = *rtp;
        packet.cut = datagram->cut;
        packet.timeMicroseconds = PacketTimeMicroseconds(header->ts.tv_sec, header->ts.tv_usec);
        return true;
    }
}

}  // namespace kt46va::capture
