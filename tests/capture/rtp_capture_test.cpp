// Packet captures of G.729 calls: finding UDP in each link-layer framing, reading RTP headers,
// putting packets in sequence order, laying frames along the timestamps, and writing captures
// that read back as they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/capture_writer.h"
#include "capture/rtp_packet.h"
#include "capture/rtp_sequence.h"
#include "capture/rtp_streams.h"
#include "capture/rtp_timeline.h"
#include "capture/stream_summary.h"
#include "capture/udp_datagram.h"
#include "formats/format_error.h"
#include "packet_bytes.h"

namespace {

using namespace kt46va::capture;
using namespace kt46va_test;

constexpr int kLinkEthernet = 1;
constexpr int kLinkNull = 0;
constexpr int kLinkLoop = 108;
constexpr int kLinkRaw = 12;
constexpr int kLinkIpv4 = 228;
constexpr int kLinkIpv6 = 229;
constexpr int kLinkCookedV1 = 113;
constexpr int kLinkCookedV2 = 276;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Udp(unsigned sourcePort, unsigned destinationPort, const Bytes& payload) {
    Bytes udp(8);
    Put16(udp, 0, sourcePort);
    Put16(udp, 2, destinationPort);
    Put16(udp, 4, static_cast<unsigned>(8 + payload.size()));
    return Concat({udp, payload});
}

Bytes Ipv4(const Bytes& data, std::uint8_t protocol = 17, unsigned fragment = 0) {
    Bytes ip(20);
    ip[0] = 0x45;
    Put16(ip, 2, static_cast<unsigned>(20 + data.size()));
    Put16(ip, 6, fragment);
    ip[8] = 64;
    ip[9] = protocol;
    ip[12] = 192, ip[13] = 0, ip[14] = 2, ip[15] = 1;
    ip[16] = 192, ip[17] = 0, ip[18] = 2, ip[19] = 2;
    return Concat({ip, data});
}

// With a hop-by-hop options header before UDP when asked.
Bytes Ipv6(const Bytes& data, bool hopByHop = false) {
    Bytes extension = {17, 0, 1, 4, 0, 0, 0, 0};  // next header UDP, 8 bytes, PadN
    Bytes payload = hopByHop ? Concat({extension, data}) : data;
    Bytes ip(40);
    ip[0] = 0x60;
    Put16(ip, 4, static_cast<unsigned>(payload.size()));
    ip[6] = hopByHop ? 0 : 17;
    ip[7] = 64;
    ip[8] = 0x20, ip[9] = 0x01, ip[10] = 0x0d, ip[11] = 0xb8, ip[23] = 1;
    ip[24] = 0x20, ip[25] = 0x01, ip[26] = 0x0d, ip[27] = 0xb8, ip[39] = 2;
    return Concat({ip, payload});
}

Bytes Ethernet(const Bytes& packet, unsigned etherType, std::vector<unsigned> vlanTypes = {}) {
    Bytes header(12, 0xAA);
    for (unsigned tag : vlanTypes) {
        Bytes vlan(4);
        Put16(vlan, 0, tag);
        Put16(vlan, 2, 100);
        header.insert(header.end(), vlan.begin(), vlan.end());
    }
    Bytes type(2);
    Put16(type, 0, etherType);
    return Concat({header, type, packet});
}

Bytes CookedV1(const Bytes& packet, unsigned protocol) {
    Bytes header(16);
    Put16(header, 14, protocol);
    return Concat({header, packet});
}

Bytes CookedV2(const Bytes& packet, unsigned protocol) {
    Bytes header(20);
    Put16(header, 0, protocol);
    return Concat({header, packet});
}

struct LinkCase {
    const char* title;
    int linkType;
    Bytes frame;
    bool found;
    std::string source = "192.0.2.1:4000";
    bool cut = false;
};

const Bytes kPayload = {1, 2, 3, 4, 5};
const Bytes kDatagram = Udp(4000, 4002, kPayload);

TEST(UdpDatagram, IsFoundThroughEachLinkLayerAndIpVersion) {
    Bytes padded = Ethernet(Ipv4(kDatagram), 0x0800);
    padded.resize(60, 0xEE);  // Ethernet pads short frames
    Bytes cut = Ethernet(Ipv4(kDatagram), 0x0800);
    cut.resize(cut.size() - 2);
    const LinkCase cases[] = {
        {"Ethernet IPv4", kLinkEthernet, Ethernet(Ipv4(kDatagram), 0x0800), true},
        {"Ethernet padded", kLinkEthernet, padded, true},
        {"Ethernet VLAN", kLinkEthernet, Ethernet(Ipv4(kDatagram), 0x0800, {0x8100}), true},
        {"Ethernet QinQ", kLinkEthernet, Ethernet(Ipv4(kDatagram), 0x0800, {0x88A8, 0x8100}), true},
        {"Ethernet IPv6", kLinkEthernet, Ethernet(Ipv6(kDatagram), 0x86DD), true,
         "[2001:db8::1]:4000"},
        {"IPv6 hop-by-hop", kLinkEthernet, Ethernet(Ipv6(kDatagram, true), 0x86DD), true,
         "[2001:db8::1]:4000"},
        {"cooked v1", kLinkCookedV1, CookedV1(Ipv4(kDatagram), 0x0800), true},
        {"cooked v2 IPv6", kLinkCookedV2, CookedV2(Ipv6(kDatagram), 0x86DD), true,
         "[2001:db8::1]:4000"},
        {"BSD loopback little-endian", kLinkNull, Concat({{2, 0, 0, 0}, Ipv4(kDatagram)}), true},
        {"BSD loopback IPv6", kLinkNull, Concat({{0, 0, 0, 30}, Ipv6(kDatagram)}), true,
         "[2001:db8::1]:4000"},
        {"OpenBSD loopback", kLinkLoop, Concat({{0, 0, 0, 2}, Ipv4(kDatagram)}), true},
        {"raw IPv4", kLinkRaw, Ipv4(kDatagram), true},
        {"raw IPv6", kLinkRaw, Ipv6(kDatagram), true, "[2001:db8::1]:4000"},
        {"IPv4 link", kLinkIpv4, Ipv4(kDatagram), true},
        {"IPv6 link", kLinkIpv6, Ipv6(kDatagram), true, "[2001:db8::1]:4000"},
        {"cut by the capture", kLinkEthernet, cut, true, "192.0.2.1:4000", true},
        {"TCP", kLinkEthernet, Ethernet(Ipv4(kDatagram, 6), 0x0800), false},
        {"first fragment", kLinkEthernet, Ethernet(Ipv4(kDatagram, 17, 0x2000), 0x0800), false},
        {"later fragment", kLinkEthernet, Ethernet(Ipv4(kDatagram, 17, 0x0010), 0x0800), false},
        {"ARP", kLinkEthernet, Ethernet(Bytes(28), 0x0806), false},
        {"short frame", kLinkEthernet, Bytes(10), false},
        {"Ethernet header only", kLinkEthernet, Ethernet({}, 0x0800), false},
        {"unsupported link type", 105, Ipv4(kDatagram), false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::optional<UdpDatagram> datagram = FindUdpDatagram(c.linkType, c.frame);
        ASSERT_EQ(datagram.has_value(), c.found);
        if (!c.found) {
            continue;
        }
        EXPECT_EQ(EndpointText(datagram->source), c.source);
        EXPECT_EQ(datagram->destination.port, 4002);
        EXPECT_EQ(datagram->cut, c.cut);
        Bytes expected = kPayload;
        expected.resize(c.cut ? kPayload.size() - 2 : kPayload.size());
        EXPECT_EQ(Bytes(datagram->payload.begin(), datagram->payload.end()), expected);
    }
}

struct RtpCase {
    const char* title;
    Bytes datagram;
    bool valid;
    Bytes payload = {};
};

Bytes RtpHeader(std::uint8_t first, std::uint8_t second) {
    return {first, second, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
}

TEST(RtpPacket, SkipsCsrcExtensionAndPaddingAndRejectsWhatIsNotRtp) {
    const Bytes frames = {9, 8, 7, 6};
    const Bytes csrcs(8, 0x55);
    const Bytes extension = {0xBE, 0xDE, 0, 1, 0x10, 0x20, 0x30, 0x40};
    const RtpCase cases[] = {
        {"plain", Concat({RtpHeader(0x80, 18), frames}), true, frames},
        {"two CSRCs", Concat({RtpHeader(0x82, 18), csrcs, frames}), true, frames},
        {"extension", Concat({RtpHeader(0x90, 18), extension, frames}), true, frames},
        {"padding", Concat({RtpHeader(0xA0, 18), frames, {0, 0, 3}}), true, frames},
        {"all three", Concat({RtpHeader(0xB2, 18), csrcs, extension, frames, {0, 2}}), true,
         frames},
        {"empty payload", RtpHeader(0x80, 18), true, {}},
        {"padding that fills the whole payload", Concat({RtpHeader(0xA0, 18), {0, 0, 0, 4}}),
         true, {}},
        {"padding of zero bytes", Concat({RtpHeader(0xA0, 18), frames, {0}}), false},
        {"padding beyond the payload", Concat({RtpHeader(0xA0, 18), {0, 9}}), false},
        {"CSRCs beyond the packet", Concat({RtpHeader(0x83, 18), csrcs}), false},
        {"extension beyond the packet", Concat({RtpHeader(0x90, 18), {0xBE, 0xDE, 0, 4}}), false},
        {"version 1", Concat({RtpHeader(0x40, 18), frames}), false},
        {"RTCP sender report", Concat({RtpHeader(0x80, 200), frames}), false},
        {"RTCP feedback", Concat({RtpHeader(0x81, 206), frames}), false},
        {"shorter than a header", Bytes{0x80, 18, 0, 1}, false},
    };
    for (const RtpCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::optional<RtpPacket> packet = ParseRtpPacket(c.datagram);
        ASSERT_EQ(packet.has_value(), c.valid);
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(packet->payloadType, 18);
        EXPECT_EQ(packet->sequence, 0x1234);
        EXPECT_EQ(packet->timestamp, 0xDEADBEEFu);
        EXPECT_EQ(packet->ssrc, 0x01020304u);
        EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), c.payload);
    }
    std::optional<RtpPacket> marked = ParseRtpPacket(Concat({RtpHeader(0x80, 0x80 | 97), frames}));
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->marker);
    EXPECT_EQ(marked->payloadType, 97);
}

struct SequenceCase {
    const char* title;
    std::vector<std::uint16_t> arrivals;
    std::vector<std::size_t> order;
    SequenceCounts counts;
};

TEST(RtpSequence, OrdersAcrossTheWrapAndCountsLossDuplicatesAndReordering) {
    const SequenceCase cases[] = {
        {"in order", {10, 11, 12}, {0, 1, 2}, {3, 0, 0, 0}},
        {"wrap", {65534, 65535, 0, 1}, {0, 1, 2, 3}, {4, 0, 0, 0}},
        {"late across the wrap", {65534, 0, 65535, 1}, {0, 2, 1, 3}, {4, 0, 0, 1}},
        {"loss", {100, 101, 104, 105}, {0, 1, 2, 3}, {4, 2, 0, 0}},
        {"loss across the wrap", {65535, 2}, {0, 1}, {2, 2, 0, 0}},
        {"duplicate keeps the first", {5, 6, 6, 7, 5}, {0, 1, 3}, {5, 0, 2, 0}},
        {"swapped pair", {1, 3, 2, 4}, {0, 2, 1, 3}, {4, 0, 0, 1}},
        {"late before the first", {7, 8, 6}, {2, 0, 1}, {3, 0, 0, 1}},
        {"one packet", {42}, {0}, {1, 0, 0, 0}},
        {"none", {}, {}, {0, 0, 0, 0}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.title);
        SequenceOrder result = OrderBySequence(c.arrivals);
        EXPECT_EQ(result.order, c.order);
        EXPECT_EQ(result.counts.packets, c.counts.packets);
        EXPECT_EQ(result.counts.lost, c.counts.lost);
        EXPECT_EQ(result.counts.duplicated, c.counts.duplicated);
        EXPECT_EQ(result.counts.reordered, c.counts.reordered);
    }
}

// A frame whose bytes all hold its number, so that the timeline shows which frame went where.
kt46va::Frame NumberedFrame(int number) {
    kt46va::Frame frame;
    frame.fill(static_cast<std::uint8_t>(number));
    return frame;
}

struct Sent {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::vector<int> frames;     // numbers of the frames it carries
    std::size_t extraBytes = 0;  // 2 for comfort noise, anything else damages the payload
    std::uint8_t payloadType = 18;
    std::int64_t timeMicroseconds = -1;  // -1: the real-time pace of its timestamp
    bool cut = false;
};

RtpStream StreamOf(const std::vector<Sent>& sent) {
    RtpStream stream;
    for (const Sent& s : sent) {
        StreamPacket& packet = stream.packets.emplace_back();
        packet.sequence = s.sequence;
        packet.timestamp = s.timestamp;
        packet.payloadType = s.payloadType;
        packet.cut = s.cut;
        packet.timeMicroseconds =
            s.timeMicroseconds >= 0 ? s.timeMicroseconds : std::int64_t{s.timestamp} * 125;
        for (int number : s.frames) {
            kt46va::Frame frame = NumberedFrame(number);
            packet.payload.insert(packet.payload.end(), frame.begin(), frame.end());
        }
        packet.payload.resize(packet.payload.size() + s.extraBytes, 0x77);
    }
    return stream;
}

// Frame first, then gap concealed frames, then frame last.
std::vector<int> Bridged(int first, int gap, int last) {
    std::vector<int> numbers(static_cast<std::size_t>(gap) + 2, 0);
    numbers.front() = first;
    numbers.back() = last;
    return numbers;
}

struct TimelineCase {
    const char* title;
    std::vector<Sent> sent;
    std::vector<int> expected;  // frame numbers along the timeline, 0 for a concealed frame
    std::int64_t comfortNoise = 0;
    std::int64_t damaged = 0;
    std::int64_t jumps = 0;
};

TEST(RtpTimeline, FollowsTheTimestampsAndConcealsWhatIsMissing) {
    const TimelineCase cases[] = {
        {"two frames a packet", {{1, 0, {1, 2}}, {2, 160, {3, 4}}}, {1, 2, 3, 4}},
        {"lost packet", {{1, 0, {1, 2}}, {3, 320, {5, 6}}}, {1, 2, 0, 0, 5, 6}},
        {"silence suppressed", {{1, 0, {1}}, {2, 400, {6}}}, {1, 0, 0, 0, 0, 6}},
        {"timestamp wrap",
         {{1, 0xFFFFFFB0u, {1}}, {2, 0x00000000u, {2}}, {3, 0x50, {3}}},
         {1, 2, 3}},
        {"lost packet across the timestamp wrap",
         {{1, 0xFFFFFFA0u, {1}}, {3, 0x00000040u, {3}}},
         {1, 0, 3}},
        {"sequence wrap and reordering",
         {{65535, 800, {1}}, {1, 960, {3}}, {0, 880, {2}}, {2, 1040, {4}}},
         {1, 2, 3, 4}},
        {"duplicate dropped", {{1, 0, {1}}, {2, 80, {2}}, {2, 80, {9}}, {3, 160, {3}}}, {1, 2, 3}},
        {"comfort noise ends a payload", {{1, 0, {1, 2}, 2}, {2, 240, {4}}}, {1, 2, 0, 4}, 1},
        {"comfort noise alone then silence",
         {{1, 0, {1}}, {2, 80, {}, 2}, {3, 800, {11}}},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11},
         1},
        {"damaged payload", {{1, 0, {1}}, {2, 80, {2}, 5}, {3, 160, {3}}}, {1, 0, 3}, 0, 1},
        {"empty payload", {{1, 0, {1}}, {2, 80, {}}, {3, 160, {3}}}, {1, 0, 3}, 0, 1},
        {"cut by the capture",
         {{1, 0, {1, 2}}, {2, 160, {3, 4}, 0, 18, -1, true}, {3, 320, {5, 6}}},
         {1, 2, 0, 0, 5, 6},
         0,
         1},
        {"other payload types take no time",
         {{1, 0, {1}}, {2, 80, {}, 4, 101}, {3, 80, {2}}, {4, 160, {3}}},
         {1, 2, 3}},
        // A timestamp back by exactly the two frames of its predecessor is a restart of the
        // sender's clock; one frame less back is an overlap.
        {"back by its predecessor's length",
         {{1, 0, {1, 2}, 0, 18, 0}, {2, 0, {3, 4}, 0, 18, 20000}},
         {1, 2, 3, 4},
         0,
         0,
         1},
        {"back by less than its predecessor's length",
         {{1, 0, {1, 2}, 0, 18, 0}, {2, 80, {3, 4}, 0, 18, 20000}},
         {1, 2, 4},
         0,
         0,
         0},
        {"timestamp off the frame grid rounds", {{1, 0, {1}}, {2, 200, {2}}}, {1, 0, 0, 2}},
        {"overlap keeps only the later frames", {{1, 0, {1, 2}}, {2, 80, {3, 4}}}, {1, 2, 4}},
        {"sender clock restart",
         {{1, 0, {1}, 0, 18, 0}, {2, 0x40000000u, {2}, 0, 18, 30000}},
         {1, 0, 0, 2},
         0,
         0,
         1},
        {"backwards clock restart",
         {{1, 8000, {1}, 0, 18, 0}, {2, 100, {2}, 0, 18, 10000}},
         {1, 2},
         0,
         0,
         1},
        {"leap within a second of the arrival times is believed",
         {{1, 0, {1}, 0, 18, 0}, {2, 8000, {2}, 0, 18, 10000}},
         Bridged(1, 99, 2)},
        {"damaged first packet anchors the start",
         {{1, 0, {1, 2}, 0, 18, -1, true}, {2, 160, {3, 4}}},
         {0, 0, 3, 4},
         0,
         1},
        {"damaged last packet keeps its time",
         {{1, 0, {1, 2}}, {2, 160, {3, 4}, 0, 18, -1, true}},
         {1, 2, 0, 0},
         0,
         1},
        {"only damaged packets", {{1, 0, {1}, 3}, {2, 80, {2}, 3}}, {0, 0}, 0, 2},
        {"telephone event first anchors the start",
         {{1, 0, {}, 4, 101}, {2, 160, {3, 4}}},
         {0, 0, 3, 4}},
        {"repeated telephone events take no time",
         {{1, 0, {1, 2}}, {2, 160, {}, 4, 101}, {3, 160, {}, 4, 101}, {4, 160, {3, 4}}},
         {1, 2, 3, 4}},
        {"stream of other payloads only", {{1, 0, {}, 160, 0}}, {}},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.title);
        Timeline timeline = BuildTimeline(StreamOf(c.sent), 18);
        std::vector<int> numbers;
        for (const std::optional<kt46va::Frame>& frame : timeline.frames) {
            numbers.push_back(frame ? (*frame)[0] : 0);
        }
        EXPECT_EQ(numbers, c.expected);
        EXPECT_EQ(timeline.counts.comfortNoiseFrames, c.comfortNoise);
        EXPECT_EQ(timeline.counts.damagedPackets, c.damaged);
        EXPECT_EQ(timeline.counts.timestampJumps, c.jumps);
    }
}

TEST(RtpTimeline, CountsThePacketsOfTheWholeStream) {
    Timeline timeline = BuildTimeline(
        StreamOf({{1, 0, {1}}, {3, 160, {3}}, {2, 80, {2}}, {3, 160, {3}}, {6, 400, {6}}}), 18);
    EXPECT_EQ(timeline.counts.sequence.packets, 5);
    EXPECT_EQ(timeline.counts.sequence.lost, 2);
    EXPECT_EQ(timeline.counts.sequence.duplicated, 1);
    EXPECT_EQ(timeline.counts.sequence.reordered, 1);
    EXPECT_EQ(timeline.frames.size(), 6u);
}

TEST(RtpTimeline, EndsAtItsLimitHoweverFarTheTimesLeap) {
    // Timestamps and capture times decades apart, where an unchecked product of the two would
    // overflow and an unbounded gap would fill the memory.
    constexpr std::int64_t kDecades = std::int64_t{0xFFFFFFFF} * 1000000;
    const std::vector<Sent> leaps[] = {
        {{1, 0, {1}, 0, 18, 0}, {2, 0x7FFFFFF0u, {2}, 0, 18, kDecades}},
        {{1, 0, {1}, 0, 18, 0}, {2, 0x80000000u, {2}, 0, 18, kDecades}},
        {{1, 0, {1}, 0, 18, kDecades}, {2, 80, {2}, 0, 18, 0}},
    };
    for (const std::vector<Sent>& sent : leaps) {
        Timeline timeline = BuildTimeline(StreamOf(sent), 18, 1000);
        EXPECT_LE(timeline.frames.size(), 1000u);
        EXPECT_EQ(timeline.frames.front(), NumberedFrame(1));
    }
    Timeline far = BuildTimeline(StreamOf(leaps[0]), 18, 1000);
    EXPECT_TRUE(far.cutAtLimit);
    EXPECT_EQ(far.frames.size(), 1000u);
    Timeline within = BuildTimeline(StreamOf({{1, 0, {1}}, {2, 400, {6}}}), 18, 6);
    EXPECT_FALSE(within.cutAtLimit);
    EXPECT_EQ(within.frames.size(), 6u);
    Timeline beyond = BuildTimeline(StreamOf({{1, 0, {1}}, {2, 400, {6}}}), 18, 5);
    EXPECT_TRUE(beyond.cutAtLimit);
    EXPECT_EQ(beyond.frames.size(), 5u);
}

TEST(RtpTimeline, DamagedPacketsClaimTheTimeOfWholeOnesOnlyWithinTheGapLimit) {
    // One whole packet of a second, then 50 packets of 3 bytes a second apart on both clocks.
    std::vector<Sent> sent = {{1, 0, std::vector<int>(100, 7)}};
    for (std::uint16_t i = 1; i <= 50; ++i) {
        sent.push_back({static_cast<std::uint16_t>(1 + i), 8000u * i, {}, 3});
    }
    GapLimit gaps(600, 51);  // 600 frames, and 10 more for each packet, in all
    Timeline timeline = BuildTimeline(StreamOf(sent), 18, gaps);
    EXPECT_EQ(timeline.counts.damagedPackets, 50);
    EXPECT_EQ(timeline.frames.size(), 100u + 50u + 600u + 510u);
    EXPECT_EQ(gaps.shortenedGaps(), 50 - 1110 / 99);  // 11 claims of 99 frames fit
    Timeline unlimited = BuildTimeline(StreamOf(sent), 18);
    EXPECT_EQ(unlimited.frames.size(), 100u * 51u);
}

// A capture held in memory, read the way the tool reads a file after looking at its start.
struct MemoryCapture {
    explicit MemoryCapture(Bytes bytes) : bytes_(std::move(bytes)) {}

    CaptureReader open() {
        std::size_t taken = std::min<std::size_t>(4, bytes_.size());
        position_ = taken;
        return CaptureReader(
            [this](void* buffer, std::size_t count) {
                std::size_t n = std::min(count, bytes_.size() - position_);
                std::memcpy(buffer, bytes_.data() + position_, n);
                position_ += n;
                return n;
            },
            std::span(bytes_).first(taken), "call.pcap");
    }

    Bytes bytes_;
    std::size_t position_ = 0;
};

std::vector<CapturedRtp> ReadAll(CaptureReader& reader, std::vector<Bytes>* payloads = nullptr) {
    std::vector<CapturedRtp> packets;
    CapturedRtp packet;
    while (reader.next(packet)) {
        packets.push_back(packet);
        if (payloads) payloads->emplace_back(packet.rtp.payload.begin(), packet.rtp.payload.end());
    }
    return packets;
}

Bytes WriteCapture(const CaptureSettings& settings, int frames,
                   std::function<bool()> lose = nullptr, std::uint32_t* ssrc = nullptr) {
    CaptureWriter writer(settings, std::move(lose));
    Bytes bytes;
    writer.appendFileHeader(bytes);
    for (int i = 1; i <= frames; ++i) writer.addFrame(NumberedFrame(i), bytes);
    writer.finish(bytes);
    if (ssrc) *ssrc = writer.ssrc();
    return bytes;
}

TEST(CaptureWriter, WritesPacketsThatReadBackAsSent) {
    CaptureSettings settings;
    settings.sourcePort = 40000;
    settings.destinationPort = 40002;
    settings.packetMilliseconds = 30;
    settings.seed = 7;
    settings.startMicroseconds = 1700000000123456;
    std::uint32_t ssrc = 0;
    MemoryCapture capture(WriteCapture(settings, 7, nullptr, &ssrc));
    EXPECT_TRUE(IsCaptureMagic(capture.bytes_));
    CaptureReader reader = capture.open();
    std::vector<Bytes> payloads;
    std::vector<CapturedRtp> packets = ReadAll(reader, &payloads);
    EXPECT_TRUE(reader.cutShort().empty());
    ASSERT_EQ(packets.size(), 3u);  // 3 + 3 + 1 frames
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(EndpointText(packets[i].source), "127.0.0.1:40000");
        EXPECT_EQ(EndpointText(packets[i].destination), "127.0.0.1:40002");
        EXPECT_EQ(packets[i].rtp.payloadType, 18);
        EXPECT_EQ(packets[i].rtp.marker, i == 0);
        EXPECT_EQ(packets[i].rtp.ssrc, ssrc);
        EXPECT_EQ(static_cast<std::uint16_t>(packets[i].rtp.sequence - packets[0].rtp.sequence), i);
        EXPECT_EQ(packets[i].rtp.timestamp - packets[0].rtp.timestamp, 240 * i);
        EXPECT_EQ(packets[i].timeMicroseconds, settings.startMicroseconds + 30000 * i);
        EXPECT_FALSE(packets[i].cut);
        EXPECT_EQ(payloads[i].size(), i < 2 ? 30u : 10u);
        EXPECT_EQ(payloads[i][0], 3 * i + 1);
    }
}

TEST(CaptureWriter, SeedRepeatsTheStreamAndLostPacketsKeepTheirPlace) {
    CaptureSettings settings;
    settings.seed = 99;
    EXPECT_EQ(WriteCapture(settings, 10), WriteCapture(settings, 10));
    CaptureSettings other = settings;
    other.seed = 100;
    EXPECT_NE(WriteCapture(settings, 10), WriteCapture(other, 10));

    int asked = 0;
    MemoryCapture capture(WriteCapture(settings, 10, [&] { return ++asked % 2 == 0; }));
    CaptureReader reader = capture.open();
    std::vector<CapturedRtp> packets = ReadAll(reader);
    ASSERT_EQ(packets.size(), 3u);  // packets 1, 3 and 5 of 5
    EXPECT_EQ(static_cast<std::uint16_t>(packets[2].rtp.sequence - packets[0].rtp.sequence), 4);
    EXPECT_EQ(packets[2].rtp.timestamp - packets[0].rtp.timestamp, 640u);
}

TEST(CaptureReader, StopsAtACutAndRefusesWhatIsNotACapture) {
    Bytes whole = WriteCapture(CaptureSettings{}, 6);
    MemoryCapture cut(Bytes(whole.begin(), whole.end() - 5));
    CaptureReader reader = cut.open();
    EXPECT_EQ(ReadAll(reader).size(), 2u);
    EXPECT_NE(reader.cutShort().find("truncated"), std::string::npos) << reader.cutShort();
    EXPECT_EQ(reader.packetsRead(), 2);

    CaptureSettings fromService;
    fromService.sourcePort = 53;
    MemoryCapture service(WriteCapture(fromService, 6));
    CaptureReader serviceReader = service.open();
    EXPECT_TRUE(ReadAll(serviceReader).empty()) << "datagrams of a system port are not RTP";
    EXPECT_EQ(serviceReader.packetsRead(), 3);

    MemoryCapture header(Bytes(whole.begin(), whole.begin() + 10));
    EXPECT_THROW(header.open(), kt46va::formats::FormatError);

    Bytes otherLink = whole;
    otherLink[20] = 105;  // IEEE 802.11
    MemoryCapture wireless(otherLink);
    try {
        wireless.open();
        ADD_FAILURE() << "a capture of another link type was read";
    } catch (const kt46va::formats::FormatError& error) {
        EXPECT_NE(std::string(error.what()).find("link type 105"), std::string::npos)
            << error.what();
    }

    for (const Bytes& start : {Bytes{'R', 'I', 'F', 'F'}, Bytes{0xA1, 0xB2}, Bytes{}}) {
        EXPECT_FALSE(IsCaptureMagic(start));
    }
    for (const Bytes& start : {Bytes{0xD4, 0xC3, 0xB2, 0xA1}, Bytes{0xA1, 0xB2, 0xC3, 0xD4},
                               Bytes{0x4D, 0x3C, 0xB2, 0xA1}, Bytes{0x0A, 0x0D, 0x0D, 0x0A}}) {
        EXPECT_TRUE(IsCaptureMagic(start));
    }
}

TEST(StreamTable, SeparatesStreamsAndDescribesEach) {
    CaptureSettings settings;
    settings.seed = 1;
    MemoryCapture capture(WriteCapture(settings, 20));
    CaptureReader reader = capture.open();
    StreamTable table(18);
    CapturedRtp packet;
    int count = 0;
    while (reader.next(packet)) {
        table.add(packet);
        // A second stream from another port, and one of another payload type.
        packet.source.port = 6000;
        table.add(packet);
        packet.rtp.ssrc ^= 1;
        packet.rtp.payloadType = 0;
        if (++count != 3) table.add(packet);
    }
    ASSERT_EQ(table.streams().size(), 3u);
    const RtpStream& first = table.streams()[0];
    EXPECT_EQ(first.packets.size(), 10u);
    EXPECT_EQ(first.packets[0].payload.size(), 20u);
    EXPECT_TRUE(CarriesPayloadType(first, 18));
    EXPECT_TRUE(table.streams()[2].packets[0].payload.empty());
    EXPECT_FALSE(CarriesPayloadType(table.streams()[2], 18));
    std::string line = DescribeStream(SummarizeStream(first, 18), 18);
    EXPECT_NE(line.find(SsrcText(first.key.ssrc) +
                        " 127.0.0.1:5004 -> 127.0.0.1:5004, "
                        "payload type 18 (G.729), 10 packets, 0 lost, 0 duplicated, "
                        "0 reordered, 0.18 s"),
              std::string::npos)
        << line;
    std::string other = DescribeStream(SummarizeStream(table.streams()[2], 18), 18);
    EXPECT_NE(other.find("127.0.0.1:6000 -> 127.0.0.1:5004, payload type 0 (not G.729), "
                         "9 packets, 1 lost"),
              std::string::npos)
        << other;
    EXPECT_EQ(SsrcText(0x00AB12CD), "0x00ab12cd");
}

}  // namespace
