#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "capture/rtp_packet.h"
#include "kt46va32.hpp"

namespace kt46va::capture {

constexpr int kMinPacketMilliseconds = 10;
constexpr int kMaxPacketMilliseconds = 100;
constexpr std::uint16_t kDefaultRtpPort = 5004;

struct CaptureSettings {
    std::uint16_t sourcePort = kDefaultRtpPort;
    std::uint16_t destinationPort = kDefaultRtpPort;
    int packetMilliseconds = 20;         // a multiple of 10 from 10 to 100
    std::uint64_t seed = 0;              // draws the SSRC, the first sequence number and timestamp
    std::int64_t startMicroseconds = 0;  // capture time of the first packet, since 1970
};

// Writes coded frames as one G.729 RTP stream (payload type 18) in a pcap capture, as a
// capture on the sending host's loopback would show it: Ethernet, IPv4 and UDP from 127.0.0.1
// to 127.0.0.1. Each packet holds the frames of packetMilliseconds (the last one what is left)
// and is timed at the pace of real time from startMicroseconds on.
class CaptureWriter {
public:
    // losePacket, when given, is asked once per packet, as its first frame arrives; a lost
    // packet is not written, but it takes its sequence number and its time, as a packet lost on
    // the way would.
    explicit CaptureWriter(const CaptureSettings& settings,
                           std::function<bool()> losePacket = nullptr);

    // The capture's file header, which comes first.
    void appendFileHeader(std::vector<std::uint8_t>& bytes) const;
    // Appends a packet to bytes whenever one is full. Returns whether the frame's packet is lost.
    bool addFrame(const Frame& frame, std::vector<std::uint8_t>& bytes);
    // Appends the last packet, if frames are waiting for one.
    void finish(std::vector<std::uint8_t>& bytes);

    std::uint32_t ssrc() const { return ssrc_; }
    std::int64_t packetsWritten() const { return packetsWritten_; }
    std::int64_t packetsLost() const { return packetsLost_; }

private:
    void appendPacket(std::vector<std::uint8_t>& bytes);

    CaptureSettings settings_;
    std::function<bool()> losePacket_;
    std::size_t framesPerPacket_;
    std::vector<std::uint8_t> payload_;
    bool packetLost_ = false;
    std::uint32_t ssrc_;
    std::uint16_t sequence_;
    std::uint32_t timestamp_;
    std::int64_t timeMicroseconds_;
    std::uint16_t ipIdentification_ = 0;
    std::int64_t packetsWritten_ = 0;
    std::int64_t packetsLost_ = 0;
};

}  // namespace kt46va::capture
