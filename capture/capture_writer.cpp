#include "capture/capture_writer.h"

#include "formats/byte_order.h"

namespace kt46va::capture {

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr std::uint32_t kLinkTypeEthernet = 1;
constexpr std::uint32_t kSnapshotLength = 65535;
constexpr std::size_t kEthernetHeaderBytes = 14;
constexpr std::size_t kIpv4HeaderBytes = 20;
constexpr std::size_t kUdpHeaderBytes = 8;
constexpr std::size_t kRtpHeaderBytes = 12;
constexpr std::uint8_t kExpeditedForwarding = 0xB8;  // the usual traffic class of voice
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kLoopbackAddress[4] = {127, 0, 0, 1};
constexpr std::uint64_t kStreamSeedSalt = 0x5254505354524D31;

// The ones' complement sum of 16-bit words that IP and UDP checksums are made of.
std::uint32_t AddWords(std::uint32_t sum, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i + 1 < count; i += 2) sum += formats::LoadBigEndian16(bytes + i);
    if (count % 2 != 0) sum += static_cast<std::uint32_t>(bytes[count - 1] << 8);
    return sum;
}

std::uint16_t FinishChecksum(std::uint32_t sum) {
    while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

CaptureWriter::CaptureWriter(const CaptureSettings& settings, std::function<bool()> losePacket)
    : settings_(settings),
      losePacket_(std::move(losePacket)),
      framesPerPacket_(static_cast<std::size_t>(settings.packetMilliseconds / 10)),
      timeMicroseconds_(settings.startMicroseconds) {
    // Set apart from the loss pattern that the same seed draws.
    std::mt19937_64 random(settings.seed ^ kStreamSeedSalt);
    ssrc_ = static_cast<std::uint32_t>(random());
    sequence_ = static_cast<std::uint16_t>(random());
    timestamp_ = static_cast<std::uint32_t>(random());
}

void CaptureWriter::appendFileHeader(std::vector<std::uint8_t>& bytes) const {
    std::uint8_t header[24] = {};
    formats::StoreLittleEndian32(kPcapMagic, header);
    formats::StoreLittleEndian16(2, header + 4);  // format version 2.4
    formats::StoreLittleEndian16(4, header + 6);
    formats::StoreLittleEndian32(kSnapshotLength, header + 16);
    formats::StoreLittleEndian32(kLinkTypeEthernet, header + 20);
    bytes.insert(bytes.end(), header, header + sizeof header);
}

bool CaptureWriter::addFrame(const Frame& frame, std::vector<std::uint8_t>& bytes) {
    if (payload_.empty()) {
        packetLost_ = losePacket_ && losePacket_();
    }
    bool lost = packetLost_;
    payload_.insert(payload_.end(), frame.begin(), frame.end());
    if (payload_.size() == framesPerPacket_ * frameBytes) {
        appendPacket(bytes);
    }
    return lost;
}

void CaptureWriter::finish(std::vector<std::uint8_t>& bytes) {
    if (!payload_.empty()) {
        appendPacket(bytes);
    }
}

void CaptureWriter::appendPacket(std::vector<std::uint8_t>& bytes) {
    auto frames = static_cast<std::uint32_t>(payload_.size() / frameBytes);
    bool first = packetsWritten_ + packetsLost_ == 0;
    if (packetLost_) {
        ++packetsLost_;
    } else {
        std::size_t rtpBytes = kRtpHeaderBytes + payload_.size();
        std::size_t udpBytes = kUdpHeaderBytes + rtpBytes;
        std::size_t ipBytes = kIpv4HeaderBytes + udpBytes;
        std::size_t frameLength = kEthernetHeaderBytes + ipBytes;
        std::size_t start = bytes.size();
        bytes.resize(start + 16 + frameLength);
        std::uint8_t* record = &bytes[start];
        formats::StoreLittleEndian32(static_cast<std::uint32_t>(timeMicroseconds_ / 1000000),
                                     record);
        formats::StoreLittleEndian32(static_cast<std::uint32_t>(timeMicroseconds_ % 1000000),
                                     record + 4);
        formats::StoreLittleEndian32(static_cast<std::uint32_t>(frameLength), record + 8);
        formats::StoreLittleEndian32(static_cast<std::uint32_t>(frameLength), record + 12);

        std::uint8_t* ethernet = record + 16;  // both addresses zero, as on a loopback device
        formats::StoreBigEndian16(0x0800, ethernet + 12);

        std::uint8_t* ip = ethernet + kEthernetHeaderBytes;
        ip[0] = 0x45;
        ip[1] = kExpeditedForwarding;
        formats::StoreBigEndian16(static_cast<std::uint16_t>(ipBytes), ip + 2);
        formats::StoreBigEndian16(ipIdentification_++, ip + 4);
        formats::StoreBigEndian16(0x4000, ip + 6);  // do not fragment
        ip[8] = kTimeToLive;
        ip[9] = kProtocolUdp;
        std::copy_n(kLoopbackAddress, 4, ip + 12);
        std::copy_n(kLoopbackAddress, 4, ip + 16);
        formats::StoreBigEndian16(FinishChecksum(AddWords(0, ip, kIpv4HeaderBytes)), ip + 10);

        std::uint8_t* udp = ip + kIpv4HeaderBytes;
        formats::StoreBigEndian16(settings_.sourcePort, udp);
        formats::StoreBigEndian16(settings_.destinationPort, udp + 2);
        formats::StoreBigEndian16(static_cast<std::uint16_t>(udpBytes), udp + 4);

        std::uint8_t* rtp = udp + kUdpHeaderBytes;
        rtp[0] = 0x80;  // version 2, no padding, extension or CSRC
        rtp[1] = static_cast<std::uint8_t>((first ? 0x80 : 0) | kG729PayloadType);
        formats::StoreBigEndian16(sequence_, rtp + 2);
        formats::StoreBigEndian32(timestamp_, rtp + 4);
        formats::StoreBigEndian32(ssrc_, rtp + 8);
        std::copy(payload_.begin(), payload_.end(), rtp + kRtpHeaderBytes);

        // The UDP checksum covers a pseudo-header of addresses, protocol and length.
        std::uint32_t sum = AddWords(0, ip + 12, 8) + kProtocolUdp + udpBytes;
        std::uint16_t checksum = FinishChecksum(AddWords(sum, udp, udpBytes));
        formats::StoreBigEndian16(checksum == 0 ? 0xFFFF : checksum, udp + 6);
        ++packetsWritten_;
    }
    ++sequence_;
    timestamp_ += frames * static_cast<std::uint32_t>(kTicksPerFrame);
    timeMicroseconds_ += frames * kMicrosecondsPerFrame;
    payload_.clear();
}

}  // namespace kt46va::capture
