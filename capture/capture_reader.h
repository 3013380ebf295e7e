#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/fragment_reassembly.h"
#include "capture/pcapng_sections.h"
#include "capture/rtp_packet.h"
#include "capture/udp_datagram.h"

struct pcap;
struct pcap_pkthdr;

namespace kt46va::capture {

// Whether a file's first four bytes are those of a packet capture that libpcap reads (see
// formats::CaptureStarting).
bool IsCaptureMagic(std::span<const std::uint8_t> start);

// A packet's capture time in microseconds since 1970 from its seconds and microseconds, limited
// to 2^61 microseconds either side (about 73,000 years), so that the difference of any two
// packet times is a 64-bit number.
std::int64_t PacketTimeMicroseconds(std::int64_t seconds, std::int64_t microseconds);

// An RTP packet found in a capture. The payload lies in the reader's buffer and stays valid
// until the reader's next call.
struct CapturedRtp {
    Endpoint source;
    Endpoint destination;
    RtpPacket rtp;
    // The capture kept less of the packet than was sent, so the payload is incomplete.
    bool cut = false;
    // The UDP header claims more bytes than the IP packet holds (see UdpDatagram).
    bool udpLengthBeyondPacket = false;
    // A packet without a time of its own (a pcapng simple packet block) takes that of the last
    // packet before it that has one; timed is false when there was none, and the time is 0.
    std::int64_t timeMicroseconds = 0;
    bool timed = true;
};

// Reads a pcap or pcapng capture with libpcap and picks out its RTP packets over UDP, putting
// datagrams sent in IP fragments back together (see FragmentReassembly); other packets, and
// datagrams to or from a system port (below 1024), are skipped.
class CaptureReader {
public:
    // Reads up to count bytes into buffer; returns fewer only at the end of the input.
    using Source = std::function<std::size_t(void* buffer, std::size_t count)>;

    // Reads the capture from source, after the bytes already taken from it (its start, which
    // told what it is). name is the file's name for messages. Throws a FormatError for a file
    // that libpcap cannot read as a capture or whose link type is not supported.
    CaptureReader(Source source, std::span<const std::uint8_t> alreadyRead, std::string name);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // The next RTP packet; false at the end of the capture. Throws a FormatError for a pcapng
    // whose interfaces differ in link type or snapshot length, which libpcap does not read.
    bool next(CapturedRtp& packet);

    // Why the capture stopped in the middle of a packet, as libpcap says; empty when it was
    // read to its end.
    const std::string& cutShort() const { return cutShort_; }
    // The capture stopped at a pcapng section in the other byte order, which libpcap does not
    // read on into.
    bool stoppedAtOtherByteOrder() const { return stoppedAtOtherByteOrder_; }
    // The time of the first packet that has one.
    std::optional<std::int64_t> firstTimeMicroseconds() const { return firstTime_; }
    FragmentCounts fragments() const { return reassembly_.counts(); }
    // The most bytes of a packet that the capture keeps (its snapshot length).
    int snapLength() const { return snapLength_; }
    // Packets of every kind read so far.
    std::int64_t packetsRead() const { return packetsRead_; }

private:
    static ssize_t ReadCookie(void* cookie, char* buffer, std::size_t count);
    void rethrowSourceFailure();
    void throwIfMixedInterfaces(const std::string& reason) const;
    std::optional<std::int64_t> timeOf(const pcap_pkthdr& header) const;

    Source source_;
    std::vector<std::uint8_t> alreadyRead_;
    std::size_t alreadyReadUsed_ = 0;
    std::exception_ptr sourceFailure_;
    std::string name_;
    pcap* capture_ = nullptr;
    int linkType_ = 0;
    int snapLength_ = 0;
    std::string cutShort_;
    bool stoppedAtOtherByteOrder_ = false;
    std::int64_t packetsRead_ = 0;
    PcapngSections sections_;
    FragmentReassembly reassembly_;
    std::optional<std::int64_t> firstTime_;
    std::optional<std::int64_t> lastTime_;
};

}  // namespace kt46va::capture
