// Whole captures of calls, crafted as a network, a sender or an attacker might make them, read
// through the reader, the stream table, the choice of directions and the call timeline: each
// must give the streams, durations and frames written beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "capture/call_timeline.h"
#include "capture/capture_contents.h"
#include "capture/capture_reader.h"
#include "capture/gap_limit.h"
#include "capture/stream_choice.h"
#include "capture/stream_summary.h"
#include "formats/format_error.h"
#include "packet_bytes.h"

namespace {

using namespace kt46va::capture;
using namespace kt46va_test;

constexpr std::uint32_t kSsrc = 0x1A2B3C4D;
constexpr std::uint32_t kOtherSsrc = 0x0BADCAFE;
constexpr std::uint32_t kFirstTimestamp = 0xFFFFFF00;  // wraps within the call
constexpr std::uint16_t kFirstSequence = 65530;        // wraps within the call
constexpr std::int64_t kPacketMicroseconds = 20000;
constexpr std::uint32_t kPacketTicks = 160;
constexpr int kPackets = 20;
constexpr std::int64_t kCallFrames = 2 * kPackets;

// One packet of a capture: when it was captured (microseconds for pcap; the raw 64-bit time of
// pcapng, microseconds too), its link-layer frame, how many of its bytes the capture kept, and
// on which pcapng interface.
struct Packet {
    std::uint64_t time = 0;
    Bytes frame;
    std::size_t kept = SIZE_MAX;
    std::uint32_t interface = 0;
    bool simple = false;  // in a pcapng simple packet block, which has no time
};

// A UDP datagram over IPv4 over Ethernet, from 192.0.2.<from> to 192.0.2.<to>.
Bytes UdpFrame(unsigned from, unsigned sourcePort, unsigned to, unsigned destinationPort,
               const Bytes& payload) {
    Bytes frame(14 + 20 + 8 + payload.size());
    Put16(frame, 12, 0x0800);
    frame[14] = 0x45;
    Put16(frame, 16, static_cast<unsigned>(20 + 8 + payload.size()));
    frame[22] = 64;
    frame[23] = 17;
    for (unsigned at : {26u, 30u}) frame[at] = 192, frame[at + 2] = 2;
    frame[29] = static_cast<std::uint8_t>(from);
    frame[33] = static_cast<std::uint8_t>(to);
    Put16(frame, 34, sourcePort);
    Put16(frame, 36, destinationPort);
    Put16(frame, 38, static_cast<unsigned>(8 + payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 42);
    return frame;
}

struct Rtp {
    std::uint32_t ssrc = kSsrc;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::size_t payloadBytes = 20;  // two frames
    std::uint8_t payloadType = 18;
    unsigned from = 10;
    unsigned sourcePort = 16384;
    unsigned to = 20;
    unsigned destinationPort = 16386;
};

Bytes RtpFrame(const Rtp& rtp) {
    Bytes datagram(12 + rtp.payloadBytes, static_cast<std::uint8_t>(rtp.sequence));
    datagram[0] = 0x80;
    datagram[1] = rtp.payloadType;
    Put16(datagram, 2, rtp.sequence);
    Put32(datagram, 4, rtp.timestamp);
    Put32(datagram, 8, rtp.ssrc);
    return UdpFrame(rtp.from, rtp.sourcePort, rtp.to, rtp.destinationPort, datagram);
}

// A call of kPackets packets of 20 ms, both clocks at the pace of real time from start on.
std::vector<Packet> Call(std::uint64_t start = 1700000000000000, Rtp rtp = {},
                         int count = kPackets) {
    std::vector<Packet> packets;
    for (int i = 0; i < count; ++i) {
        Rtp each = rtp;
        each.sequence = static_cast<std::uint16_t>(kFirstSequence + rtp.sequence + i);
        each.timestamp = kFirstTimestamp + rtp.timestamp + kPacketTicks * i;
        packets.push_back({start + kPacketMicroseconds * i, RtpFrame(each)});
    }
    return packets;
}

Bytes Pcap(const std::vector<Packet>& packets, std::uint32_t snapLength = 65535,
           std::uint32_t linkType = 1) {
    Bytes bytes;
    Append32Le(bytes, 0xA1B2C3D4);
    Append16Le(bytes, 2);
    Append16Le(bytes, 4);
    Append32Le(bytes, 0);
    Append32Le(bytes, 0);
    Append32Le(bytes, snapLength);
    Append32Le(bytes, linkType);
    for (const Packet& packet : packets) {
        std::size_t kept = std::min({packet.kept, packet.frame.size(), std::size_t{snapLength}});
        Append32Le(bytes, static_cast<std::uint32_t>(packet.time / 1000000));
        Append32Le(bytes, static_cast<std::uint32_t>(packet.time % 1000000));
        Append32Le(bytes, static_cast<std::uint32_t>(kept));
        Append32Le(bytes, static_cast<std::uint32_t>(packet.frame.size()));
        bytes.insert(bytes.end(), packet.frame.begin(), packet.frame.begin() + kept);
    }
    return bytes;
}

void AppendBlock(Bytes& bytes, std::uint32_t type, const Bytes& body, bool bigEndian = false) {
    Bytes padded = body;
    padded.resize((body.size() + 3) / 4 * 4, 0);
    auto total = static_cast<std::uint32_t>(12 + padded.size());
    Append32(bytes, type, bigEndian);
    Append32(bytes, total, bigEndian);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    Append32(bytes, total, bigEndian);
}

// A pcapng section with an interface of each link type given, all with microsecond times, in
// either byte order.
Bytes Pcapng(const std::vector<Packet>& packets, const std::vector<unsigned>& linkTypes = {1},
             bool bigEndian = false) {
    Bytes bytes;
    Bytes section;
    Append32(section, 0x1A2B3C4D, bigEndian);
    Append16(section, 1, bigEndian);
    Append16(section, 0, bigEndian);
    Append32(section, 0xFFFFFFFF, bigEndian);
    Append32(section, 0xFFFFFFFF, bigEndian);
    AppendBlock(bytes, 0x0A0D0D0A, section, bigEndian);
    for (unsigned linkType : linkTypes) {
        Bytes interface;
        Append16(interface, linkType, bigEndian);
        Append16(interface, 0, bigEndian);
        Append32(interface, 65535, bigEndian);
        AppendBlock(bytes, 1, interface, bigEndian);
    }
    for (const Packet& packet : packets) {
        Bytes body;
        std::size_t kept = std::min(packet.kept, packet.frame.size());
        if (!packet.simple) {
            Append32(body, packet.interface, bigEndian);
            Append32(body, static_cast<std::uint32_t>(packet.time >> 32), bigEndian);
            Append32(body, static_cast<std::uint32_t>(packet.time), bigEndian);
            Append32(body, static_cast<std::uint32_t>(kept), bigEndian);
        }
        Append32(body, static_cast<std::uint32_t>(packet.frame.size()), bigEndian);
        body.insert(body.end(), packet.frame.begin(), packet.frame.begin() + kept);
        AppendBlock(bytes, packet.simple ? 3 : 6, body, bigEndian);
    }
    return bytes;
}

// With KT46VA_CAPTURE_CORPUS naming a folder, each crafted capture of a few kilobytes is
// written there under its title, as a seed of the capture fuzz target (fuzz/corpus/capture).
void KeepAsSeed(const std::string& title, const Bytes& bytes) {
    const char* folder = std::getenv("KT46VA_CAPTURE_CORPUS");
    if (folder == nullptr || bytes.size() > 16384) return;
    std::string name = title;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '-');
    std::FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << folder;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

CaptureContents Read(const Bytes& bytes) {
    std::size_t position = 0;
    CaptureReader reader(
        [&](void* buffer, std::size_t count) {
            std::size_t n = std::min(count, bytes.size() - position);
            std::memcpy(buffer, bytes.data() + position, n);
            position += n;
            return n;
        },
        {}, "call.pcap");
    return ReadCaptureContents(reader, 18);
}

// Changes the packets from index on.
template <typename Change>
std::vector<Packet> From(std::vector<Packet> packets, std::size_t index, Change change) {
    for (std::size_t i = index; i < packets.size(); ++i) change(packets[i]);
    return packets;
}

// The RTP timestamp of a packet's frame, as RtpFrame wrote it.
void ShiftTimestamp(Packet& packet, std::uint32_t ticks) {
    std::uint32_t timestamp = 0;
    for (int i = 0; i < 4; ++i) timestamp = timestamp << 8 | packet.frame[42 + 4 + i];
    Put32(packet.frame, 42 + 4, timestamp + ticks);
}

std::vector<Packet> Noise(int count) {
    std::vector<Packet> noise;
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245 + 12345; };
    for (int i = 0; i < count; ++i) {
        Bytes payload(12 + next() % 60);
        for (std::uint8_t& byte : payload) byte = static_cast<std::uint8_t>(next() >> 16);
        payload[0] = 0x80;  // RTP version 2, so that it passes for RTP packet by packet
        payload[1] &= 0x7F;
        noise.push_back({1700000000000000 + 1000 * std::uint64_t(i),
                         UdpFrame(30 + i % 5, 2000 + next() % 60000, 40, 3000 + i % 7, payload)});
    }
    return noise;
}

std::vector<Packet> Interleave(std::vector<Packet> a, const std::vector<Packet>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(),
                     [](const Packet& x, const Packet& y) { return x.time < y.time; });
    return a;
}

struct CallCase {
    const char* title;
    Bytes capture;
    std::size_t streams;         // listed
    std::string duration;        // the listing's, of the first G.729 stream
    std::int64_t frames;         // of the decoded direction
    std::int64_t jumps = 0;      // timestamp jumps
    std::int64_t damaged = 0;    // damaged packets
    std::int64_t shortened = 0;  // gaps filled only in part
    std::string error = "";      // what the decode refuses with instead
};

constexpr std::uint64_t kTopOfRange = ~std::uint64_t{0} - 1000000;
constexpr std::uint32_t kHour = 8000 * 3600;

std::vector<Packet> DamagedEnds() {
    std::vector<Packet> packets = Call();
    packets.front().kept = packets.front().frame.size() - 7;
    packets.back().kept = packets.back().frame.size() - 3;
    return packets;
}

std::vector<Packet> TelephoneEventFirst() {
    std::vector<Packet> packets = Call();
    Rtp event;
    event.sequence = kFirstSequence;
    event.timestamp = kFirstTimestamp;
    event.payloadType = 101;
    event.payloadBytes = 4;
    packets.front().frame = RtpFrame(event);
    return packets;
}

std::vector<Packet> OddLengthFirst() {
    Rtp odd;
    odd.sequence = kFirstSequence;
    odd.timestamp = kFirstTimestamp;
    odd.payloadBytes = 15;
    std::vector<Packet> packets = Call();
    packets.front().frame = RtpFrame(odd);
    return packets;
}

std::vector<Packet> EveryPacketCut() {
    std::vector<Packet> packets = Call();
    for (Packet& packet : packets) packet.kept = 68;
    return packets;
}

// Packets a minute apart on both clocks: each gap is within the limit, but together they would
// fill far more than the packets justify.
std::vector<Packet> MinuteApart() {
    std::vector<Packet> packets = Call();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].time += 60000000 * i;
        ShiftTimestamp(packets[i], static_cast<std::uint32_t>(8000 * 60 * i));
    }
    return packets;
}

TEST(CaptureCall, EachCraftedCaptureGivesItsStreamsDurationsAndFrames) {
    const CallCase cases[] = {
        {"well formed", Pcap(Call()), 1, "0.40 s", kCallFrames},
        {"times at the start of the range", Pcap(Call(0)), 1, "0.40 s", kCallFrames},
        {"pcapng times at the top of the 64-bit range",
         Pcapng(Call(kTopOfRange - kPackets * kPacketMicroseconds)), 1, "0.40 s", kCallFrames},
        {"pcapng times across the top of the 64-bit range",
         Pcapng(From(Call(kTopOfRange - 10 * kPacketMicroseconds), 10,
                     [](Packet& p) { p.time = ~std::uint64_t{0} - p.time; })),
         1, "0.40 s", kCallFrames},
        {"forward timestamp leap that arrival times deny",
         Pcap(From(Call(), 10, [](Packet& p) { ShiftTimestamp(p, kHour); })), 1, "0.40 s",
         kCallFrames, 1},
        {"backward timestamp leap",
         Pcap(From(Call(), 10, [](Packet& p) { ShiftTimestamp(p, -kHour); })), 1, "0.40 s",
         kCallFrames, 1},
        {"two minutes of silence on both clocks, cut to the gap limit",
         Pcap(From(Call(), 10,
                   [](Packet& p) {
                       ShiftTimestamp(p, 8000 * 120);
                       p.time += 120000000;
                   })),
         1, "60.40 s", kCallFrames + kDefaultMaxGapFrames, 0, 0, 1},
        {"a packet a minute, limited in all", Pcap(MinuteApart()), 1, "80.40 s",
         kCallFrames + kDefaultMaxGapFrames + kPackets * kDefaultMaxGapFrames / 60, 0, 0, 18},
        {"damaged first and last packets anchor the call", Pcap(DamagedEnds()), 1,
         "2 damaged packets, 0.40 s", kCallFrames, 0, 2},
        {"a first payload of no whole frames", Pcap(OddLengthFirst()), 1, "0.40 s", kCallFrames, 0,
         1},
        {"a telephone event first", Pcap(TelephoneEventFirst()), 1, "0.40 s", kCallFrames},
        {"every packet cut by a snapshot length of 68", Pcap(EveryPacketCut(), 68), 1, "", 0, 0,
         kPackets, 0, "the capture keeps only the first 68 bytes"},
        {"non-RTP noise", Pcap(Interleave(Call(), Noise(20000))), 1, "0.40 s", kCallFrames},
        {"noise alone", Pcap(Noise(500)), 0, "", 0, 0, 0, 0, "no RTP stream among its 500"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.title);
        KeepAsSeed(c.title, c.capture);
        CaptureContents contents = Read(c.capture);
        ASSERT_EQ(contents.streams.size(), c.streams);
        if (c.streams > 0) {
            std::string line = DescribeStream(SummarizeStream(contents.streams[0], 18), 18);
            EXPECT_NE(line.find(c.duration), std::string::npos) << line;
            EXPECT_EQ(line.find("timestamp jump") != std::string::npos, c.jumps > 0) << line;
        }
        try {
            std::vector<CallDirection> directions = ChooseDirections(contents, {}, "call.pcap");
            ASSERT_EQ(directions.size(), 1u);
            CallTimeline call = BuildCallTimeline(directions[0], contents, {}, "call.pcap");
            EXPECT_TRUE(c.error.empty()) << "refused with " << c.error;
            EXPECT_EQ(static_cast<std::int64_t>(call.frames.size()), c.frames);
            EXPECT_EQ(call.counts.timestampJumps, c.jumps);
            EXPECT_EQ(call.counts.damagedPackets, c.damaged);
            EXPECT_EQ(call.shortenedGaps, c.shortened);
            bool warned = c.jumps > 0 || c.shortened > 0 || call.counts.cutPackets > 0;
            EXPECT_EQ(call.warnings.empty(), !warned);
        } catch (const kt46va::formats::FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
            EXPECT_FALSE(c.error.empty()) << error.what();
        }
    }
}

// The frame's IPv4 packet behind a Linux cooked header (v1 or v2) whose protocol is 802.1Q, with
// the VLAN tag 42 put back in front of the packet, as 'tcpdump -i any' writes on a trunk.
Bytes CookedVlan(const Bytes& ethernet, int version) {
    Bytes frame(version == 1 ? 16 : 20);
    Put16(frame, version == 1 ? 14 : 0, 0x8100);
    frame.insert(frame.end(), {0x00, 42, 0x08, 0x00});
    frame.insert(frame.end(), ethernet.begin() + 14, ethernet.end());
    return frame;
}

// The bytes from offset of the UDP datagram of a frame of UdpFrame, as one IP fragment of the
// datagram id, over IPv4 or IPv6 (from 2001:db8::<from> to 2001:db8::<to>).
Bytes FragmentFrame(const Bytes& frame, std::size_t offset, std::size_t length, bool more,
                    std::uint32_t id, bool ipv6) {
    constexpr std::size_t kDatagramStart = 14 + 20;
    Bytes fragment(frame.begin(), frame.begin() + 14);
    if (ipv6) {
        Put16(fragment, 12, 0x86DD);
        Bytes ip(40 + 8);
        ip[0] = 0x60;
        Put16(ip, 4, static_cast<unsigned>(8 + length));
        ip[6] = 44;
        ip[7] = 64;
        for (std::size_t at : {8u, 24u}) ip[at] = 0x20, ip[at + 1] = 0x01, ip[at + 2] = 0x0d;
        ip[23] = frame[29];
        ip[39] = frame[33];
        ip[40] = 17;
        Put16(ip, 42, static_cast<unsigned>(offset / 8 << 3 | (more ? 1 : 0)));
        Put32(ip, 44, id);
        fragment.insert(fragment.end(), ip.begin(), ip.end());
    } else {
        Bytes ip(frame.begin() + 14, frame.begin() + kDatagramStart);
        Put16(ip, 2, static_cast<unsigned>(20 + length));
        Put16(ip, 4, id & 0xFFFF);
        Put16(ip, 6, static_cast<unsigned>((more ? 0x2000 : 0) | offset / 8));
        fragment.insert(fragment.end(), ip.begin(), ip.end());
    }
    auto data = frame.begin() + static_cast<std::ptrdiff_t>(kDatagramStart + offset);
    fragment.insert(fragment.end(), data, data + static_cast<std::ptrdiff_t>(length));
    return fragment;
}

// Each packet's UDP datagram in fragments of piece bytes (the last one what is left), in the
// order sent or last first.
std::vector<Packet> Fragmented(const std::vector<Packet>& packets, std::size_t piece, bool ipv6,
                               bool lastFirst = false) {
    std::vector<Packet> fragments;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::size_t bytes = packets[i].frame.size() - 34;
        std::vector<Packet> pieces;
        for (std::size_t offset = 0; offset < bytes; offset += piece) {
            std::size_t length = std::min(piece, bytes - offset);
            pieces.push_back(
                {packets[i].time,
                 FragmentFrame(packets[i].frame, offset, length, offset + length < bytes,
                               static_cast<std::uint32_t>(i + 1), ipv6)});
        }
        if (lastFirst) std::reverse(pieces.begin(), pieces.end());
        fragments.insert(fragments.end(), pieces.begin(), pieces.end());
    }
    return fragments;
}

// Fragments of 16 bytes and then of the rest from byte 8 on, which overlap.
std::vector<Packet> OverlappingFragments() {
    std::vector<Packet> fragments;
    std::uint32_t id = 0;
    for (const Packet& packet : Call()) {
        std::size_t bytes = packet.frame.size() - 34;
        ++id;
        fragments.push_back({packet.time, FragmentFrame(packet.frame, 0, 16, true, id, false)});
        fragments.push_back(
            {packet.time, FragmentFrame(packet.frame, 8, bytes - 8, false, id, false)});
    }
    return fragments;
}

// The first fragment of every packet, and its last one after the whole call: too late for one
// datagram, and too many datagrams at once.
std::vector<Packet> LastFragmentsLate(std::uint64_t lateness) {
    std::vector<Packet> firsts;
    std::vector<Packet> lasts;
    for (const Packet& fragment : Fragmented(Call(), 24, false)) {
        bool more = (fragment.frame[20] & 0x20) != 0;
        (more ? firsts : lasts).push_back(fragment);
        if (!more) lasts.back().time += lateness;
    }
    firsts.insert(firsts.end(), lasts.begin(), lasts.end());
    return firsts;
}

// A two-way call, the other way from 0.1 s on; the packets at the given places of each
// direction in simple packet blocks.
Bytes TwoWayWithSimpleBlocks(const std::vector<std::size_t>& there,
                             const std::vector<std::size_t>& back) {
    constexpr std::uint64_t kStart = 1700000000000000;
    Rtp reply;
    reply.ssrc = kOtherSsrc;
    reply.from = 20;
    reply.sourcePort = 16386;
    reply.to = 10;
    reply.destinationPort = 16384;
    std::vector<Packet> out = Call(kStart);
    std::vector<Packet> in = Call(kStart + 100000, reply);
    for (std::size_t at : there) out.at(at).simple = true;
    for (std::size_t at : back) in.at(at).simple = true;
    return Pcapng(Interleave(out, in));
}

// count directions of packets each, from 192.0.2.<first + n>, one every spacing microseconds.
std::vector<Packet> Directions(int count, int packets, std::uint64_t spacing, unsigned first) {
    std::vector<Packet> all;
    for (int n = 0; n < count; ++n) {
        Rtp sender;
        sender.ssrc = 0x100 + static_cast<std::uint32_t>(n);
        sender.from = first + static_cast<unsigned>(n);
        all = Interleave(
            all, Call(1700000000000000 + spacing * static_cast<std::uint64_t>(n), sender, packets));
    }
    return all;
}

Bytes UdpLengthBeyondPacket() {
    std::vector<Packet> packets = Call();
    Put16(packets[5].frame, 38, static_cast<unsigned>(packets[5].frame.size() - 34 + 10));
    return Pcap(packets);
}

// Twenty directions of 10 packets a minute apart, decoded together: the first takes no leading
// concealment, and the rest share what all 200 packets allow (a minute and a second a packet).
std::vector<std::int64_t> MinuteApartDirectionFrames() {
    std::vector<std::int64_t> frames;
    std::int64_t allowance = kDefaultMaxGapFrames + 200 * (kDefaultMaxGapFrames / 60);
    for (int n = 0; n < 20; ++n) {
        std::int64_t leading = std::min({std::int64_t{6000} * n, kDefaultMaxGapFrames, allowance});
        allowance -= leading;
        frames.push_back(leading + 20);
    }
    return frames;
}

struct NetworkCase {
    const char* title;
    Bytes capture;
    std::vector<std::int64_t> frames;  // of each direction that decoding all of them gives
    std::string warning = "";          // of the reading or of a direction, where there is one
    std::int64_t skipped = 0;          // directions too short to be calls
    std::int64_t unusedFragments = 0;  // IP fragments of no whole datagram
    std::string error = "";            // what the decoding refuses with instead
    bool all = true;                   // all directions, or the only one
};

TEST(CaptureCall, CapturesAsNetworksMakeThemDecodeToTheirCalls) {
    constexpr std::uint64_t kMinute = 60000000;
    std::vector<Packet> call = Call();
    std::vector<Packet> firstTen(call.begin(), call.begin() + 10);
    std::vector<Packet> rest(call.begin() + 10, call.end());
    std::vector<Packet> repeated = Fragmented(call, 16, true);
    repeated.insert(repeated.begin() + 4, repeated[3]);
    std::vector<Packet> beyond = Fragmented(call, 24, false);
    Put16(beyond[11].frame, 20, 0x2000 | 65528 / 8);  // the second fragment of packet 5
    const NetworkCase cases[] = {
        {.title = "cooked v1 with a VLAN tag",
         .capture =
             Pcap(From(call, 0, [](Packet& p) { p.frame = CookedVlan(p.frame, 1); }), 65535, 113),
         .frames = {kCallFrames}},
        {.title = "cooked v2 with a VLAN tag",
         .capture =
             Pcap(From(call, 0, [](Packet& p) { p.frame = CookedVlan(p.frame, 2); }), 65535, 276),
         .frames = {kCallFrames}},
        {.title = "IPv4 fragments",
         .capture = Pcap(Fragmented(call, 16, false)),
         .frames = {kCallFrames}},
        {.title = "IPv4 fragments last first",
         .capture = Pcap(Fragmented(call, 24, false, true)),
         .frames = {kCallFrames}},
        {.title = "IPv6 fragment headers",
         .capture = Pcap(Fragmented(call, 16, true)),
         .frames = {kCallFrames}},
        {.title = "IPv6 atomic fragments",
         .capture = Pcap(Fragmented(call, 1500, true)),
         .frames = {kCallFrames}},
        {.title = "a fragment repeated exactly",
         .capture = Pcap(repeated),
         .frames = {kCallFrames}},
        {.title = "overlapping fragments refused",
         .capture = Pcap(OverlappingFragments()),
         .unusedFragments = 2 * kPackets,
         .error = "40 IP fragments made no whole datagram (20 datagrams refused for fragments "
                  "that overlap"},
        {.title = "a fragment beyond 65535 bytes refused",
         .capture = Pcap(beyond),
         .frames = {kCallFrames},
         .unusedFragments = 2},
        {.title = "last fragments too late",
         .capture = Pcap(LastFragmentsLate(kMinute / 2 + 1)),
         .unusedFragments = 2 * kPackets,
         .error = "40 IP fragments made no whole datagram"},
        {.title = "simple packet block first",
         .capture = TwoWayWithSimpleBlocks({0}, {}),
         .frames = {kCallFrames, 8 + kCallFrames}},
        // The reply's first packet takes the time of the timed packet before it, 20 ms early.
        {.title = "simple packet blocks amid timed ones",
         .capture = TwoWayWithSimpleBlocks({5, 6}, {0, 9}),
         .frames = {kCallFrames, 8 + kCallFrames}},
        {.title = "simple packet blocks only",
         .capture = TwoWayWithSimpleBlocks(
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
         .frames = {kCallFrames, kCallFrames}},
        {.title = "a second pcapng section in the other byte order",
         .capture =
             [&] {
                 Bytes both = Pcapng(firstTen);
                 Bytes second = Pcapng(rest, {1}, true);
                 both.insert(both.end(), second.begin(), second.end());
                 return both;
             }(),
         .frames = {kPackets},
         .warning = "call.pcap: the capture has a second section in the other byte order, which "
                    "this reader cannot follow; read the 10 packets before it"},
        {.title = "a UDP length beyond its packet",
         .capture = UdpLengthBeyondPacket(),
         .frames = {kCallFrames},
         .warning = "1 packet whose UDP header claims more bytes than the IP packet holds"},
        {.title = "forty three-packet directions beside a call",
         .capture = Pcap(Interleave(call, Directions(40, 3, 1000, 100))),
         .frames = {kCallFrames},
         .skipped = 40},
        {.title = "only three-packet directions",
         .capture = Pcap(Directions(5, 3, 1000, 100)),
         .error = "each of its 5 directions has fewer than 10 packets, too few to be a call"},
        {.title = "directions a minute apart share one allowance",
         .capture = Pcap(Directions(20, 10, kMinute, 50)),
         .frames = MinuteApartDirectionFrames(),
         .warning = "filled only in part"},
        {.title = "the streams of forty directions listed by size",
         .capture = Pcap(Interleave(call, Directions(40, 4, 1000, 100))),
         .error = "holds 41 G.729 streams; choose one with --ssrc (and its sender with --from "
                  "ADDRESS:PORT), or decode each direction into a file of its own with --all; "
                  "the largest first:\n"
                  "  0x1a2b3c4d from 192.0.2.10:16384, 20 packets\n"
                  "  0x00000100 from 192.0.2.100:16384, 4 packets\n",
         .all = false},
    };
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.title);
        KeepAsSeed(c.title, c.capture);
        CaptureContents contents = Read(c.capture);
        EXPECT_EQ(contents.fragments.unused, c.unusedFragments);
        std::string warnings = StopWarning(contents, "call.pcap").value_or("");
        try {
            StreamChoice choice;
            choice.all = c.all;
            std::int64_t skipped = 0;
            std::vector<CallDirection> directions = CallDirections(
                ChooseDirections(contents, choice, "call.pcap"), skipped, "call.pcap");
            CallTimelineSettings settings;
            settings.startMicroseconds = FirstPacketMicroseconds(directions);
            GapLimit gaps = RunGapLimit(directions, settings.maxGapFrames);
            settings.sharedGaps = &gaps;
            std::vector<std::int64_t> frames;
            for (const CallDirection& direction : directions) {
                CallTimeline timeline =
                    BuildCallTimeline(direction, contents, settings, "call.pcap");
                frames.push_back(static_cast<std::int64_t>(timeline.frames.size()));
                for (const std::string& warning : timeline.warnings) warnings += warning + "\n";
            }
            EXPECT_TRUE(c.error.empty()) << "not refused with " << c.error;
            EXPECT_EQ(frames, c.frames);
            EXPECT_EQ(skipped, c.skipped);
        } catch (const kt46va::formats::FormatError& error) {
            EXPECT_NE(error.withListed().find(c.error), std::string::npos) << error.withListed();
            EXPECT_FALSE(c.error.empty()) << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
        }
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << warnings;
        } else {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
        }
    }
    // The refusal of the forty directions lists the five largest and counts the rest.
    try {
        ChooseDirections(Read(cases[std::size(cases) - 1].capture), {}, "call.pcap");
        ADD_FAILURE() << "forty directions taken without a choice";
    } catch (const kt46va::formats::FormatError& error) {
        ASSERT_EQ(error.listed().size(), 6u);
        EXPECT_EQ(error.listed().back(), "and 36 more");
    }
}

TEST(CaptureCall, ConcealedTimeDecodesToSamplesInProportionToTheCapture) {
    // A few kilobytes whose clocks both leap a minute at every packet.
    Bytes capture = Pcap(MinuteApart());
    ASSERT_LT(capture.size(), 2500u);
    CaptureContents contents = Read(capture);
    std::vector<CallDirection> directions = ChooseDirections(contents, {}, "call.pcap");
    CallTimeline call = BuildCallTimeline(directions.at(0), contents, {}, "call.pcap");
    std::int64_t samples = 0;
    std::int64_t concealed = 0;
    DecodeCall(call, [&](const kt46va::Speech& speech, bool lost) {
        samples += static_cast<std::int64_t>(speech.size());
        concealed += lost;
    });
    EXPECT_EQ(samples, 80 * (kCallFrames + 8000));
    EXPECT_EQ(concealed, 8000);
    EXPECT_LT(2 * samples, 3 * 1000 * 1000) << "under 3 MB of 16-bit samples";
    ASSERT_EQ(call.warnings.size(), 1u);
    EXPECT_NE(call.warnings[0].find("18 gaps filled only in part"), std::string::npos)
        << call.warnings[0];

    // Raising the limit raises the allowance of each packet with it.
    CallTimelineSettings raised;
    raised.maxGapFrames = 120 * 100;
    CallTimeline longer = BuildCallTimeline(directions.at(0), contents, raised, "call.pcap");
    EXPECT_EQ(static_cast<std::int64_t>(longer.frames.size()), kCallFrames + 12000 + 20 * 200);
    raised.maxGapFrames = 24 * 3600 * 100;
    CallTimeline whole = BuildCallTimeline(directions.at(0), contents, raised, "call.pcap");
    EXPECT_EQ(static_cast<std::int64_t>(whole.frames.size()), kCallFrames + 19 * 6000);
    EXPECT_EQ(whole.shortenedGaps, 0);
    EXPECT_TRUE(whole.warnings.empty());
}

TEST(CaptureCall, AnSsrcOnTwoAddressPairsIsChosenByItsSender) {
    Rtp natted;
    natted.from = 11;
    Bytes capture = Pcap(Interleave(Call(), Call(1700000000005000, natted)));
    KeepAsSeed("an SSRC on two address pairs", capture);
    CaptureContents contents = Read(capture);
    ASSERT_EQ(contents.streams.size(), 2u);
    StreamChoice bySsrc;
    bySsrc.ssrc = kSsrc;
    try {
        ChooseDirections(contents, bySsrc, "call.pcap");
        ADD_FAILURE() << "an SSRC on two address pairs was taken without a choice";
    } catch (const kt46va::formats::FormatError& error) {
        std::string message = error.what();
        EXPECT_NE(message.find("0x1a2b3c4d is on 2 address pairs (192.0.2.10:16384 -> "
                               "192.0.2.20:16386, 192.0.2.11:16384 -> 192.0.2.20:16386)"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("--from ADDRESS:PORT"), std::string::npos) << message;
    }
    for (const char* sender : {"192.0.2.11", "192.0.2.11:16384"}) {
        SCOPED_TRACE(sender);
        StreamChoice chosen = bySsrc;
        chosen.source = ParseEndpointFilter(sender);
        chosen.sourceText = sender;
        std::vector<CallDirection> directions = ChooseDirections(contents, chosen, "call.pcap");
        ASSERT_EQ(directions.size(), 1u);
        EXPECT_EQ(EndpointText(directions[0].source), "192.0.2.11:16384");
    }
    StreamChoice nowhere = bySsrc;
    nowhere.source = ParseEndpointFilter("16000");
    nowhere.sourceText = "16000";
    EXPECT_THROW(ChooseDirections(contents, nowhere, "call.pcap"), kt46va::formats::FormatError);
    bySsrc.all = true;
    EXPECT_EQ(ChooseDirections(contents, bySsrc, "call.pcap").size(), 2u);
}

TEST(CaptureCall, DirectionsJoinTheirSsrcsAndLineUpFromTheCallsFirstPacket) {
    constexpr std::uint64_t kStart = 1700000000000000;
    // There: one SSRC for 0.4 s, then after 0.2 s of silence another; back: from 0.1 s on.
    Rtp second;
    second.ssrc = kOtherSsrc;
    second.sequence = 1000;
    second.timestamp = 123456;
    std::vector<Packet> there = Call(kStart);
    std::vector<Packet> after = Call(kStart + 600000, second);
    Rtp back;
    back.ssrc = 0x55;
    back.from = 20;
    back.sourcePort = 16386;
    back.to = 10;
    back.destinationPort = 16384;
    std::vector<Packet> reply = Call(kStart + 100000, back);
    Bytes capture = Pcap(Interleave(Interleave(there, after), reply));
    KeepAsSeed("two directions and an SSRC change", capture);
    CaptureContents contents = Read(capture);
    ASSERT_EQ(contents.streams.size(), 3u);
    StreamChoice all;
    all.all = true;
    std::vector<CallDirection> directions = ChooseDirections(contents, all, "call.pcap");
    ASSERT_EQ(directions.size(), 2u);
    CallTimelineSettings settings;
    settings.startMicroseconds = FirstPacketMicroseconds(directions);
    CallTimeline out = BuildCallTimeline(directions[0], contents, settings, "call.pcap");
    CallTimeline in = BuildCallTimeline(directions[1], contents, settings, "call.pcap");
    EXPECT_EQ(out.ssrcs, (std::vector<std::uint32_t>{kSsrc, kOtherSsrc}));
    EXPECT_EQ(out.frames.size(), 60u + kCallFrames);  // 0.4 s, 0.2 s of silence, 0.4 s
    EXPECT_TRUE(out.frames[0].has_value());
    EXPECT_TRUE(out.frames[39].has_value());
    for (std::size_t i = 40; i < 60; ++i) EXPECT_FALSE(out.frames[i].has_value()) << i;
    EXPECT_TRUE(out.frames[61].has_value());
    EXPECT_EQ(out.leadingFrames, 0);
    EXPECT_EQ(out.counts.sequence.packets, 2 * kPackets);
    EXPECT_NE(CallSummary(out).find("SSRC 0x1a2b3c4d and 0x0badcafe, 40 packets"),
              std::string::npos)
        << CallSummary(out);
    EXPECT_EQ(in.leadingFrames, 10);
    EXPECT_EQ(in.frames.size(), 10u + kCallFrames);

    // Without --all, a direction starts at its own first packet.
    CallTimeline alone = BuildCallTimeline(directions[1], contents, {}, "call.pcap");
    EXPECT_EQ(alone.leadingFrames, 0);
    EXPECT_EQ(alone.frames.size(), std::size_t{kCallFrames});
}

TEST(CaptureCall, InterfacesOfDifferentLinkTypesAreRefusedForWhatTheyAre) {
    std::vector<Packet> packets = Call();
    packets[5].interface = 1;
    try {
        Bytes mixed = Pcapng(packets, {1, 113});
        KeepAsSeed("pcapng of two link types", mixed);
        Read(mixed);
        ADD_FAILURE() << "a pcapng of two link types was read";
    } catch (const kt46va::formats::FormatError& error) {
        std::string message = error.what();
        EXPECT_NE(message.find("interfaces have different link types"), std::string::npos)
            << message;
        EXPECT_EQ(message.find("cut short"), std::string::npos) << message;
    }
    // Two interfaces of one link type read as one.
    EXPECT_EQ(Read(Pcapng(packets, {1, 1})).streams.size(), 1u);
}

TEST(PacketTime, StaysWithinReachOfAnyOtherPacketTime) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 61;
    struct TimeCase {
        std::int64_t seconds;
        std::int64_t microseconds;
        std::int64_t expected;
    };
    for (const TimeCase& c : std::vector<TimeCase>{
             {0, 0, 0},
             {1700000000, 123456, 1700000000123456},
             {-1, 999999, -1},
             {INT64_MAX, 999999, kLimit},
             {INT64_MIN, 0, -(kLimit / 1000000) * 1000000},
             {kLimit / 1000000, 999999, kLimit},
             {5, 4000000000, 6000000},  // a crafted fraction of more than a second
         }) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(PacketTimeMicroseconds(c.seconds, c.microseconds), c.expected);
    }
}

TEST(GapLimit, FillsEachGapUpToItsLimitAndAllWithinTheAllowance) {
    GapLimit gaps(600, 6);  // 600 frames a gap, 600 + 6 * 10 in all
    EXPECT_EQ(gaps.fill(0), 0);
    EXPECT_EQ(gaps.fill(-5), 0);
    EXPECT_EQ(gaps.fill(599), 599);
    EXPECT_EQ(gaps.fill(601), 61);
    EXPECT_EQ(gaps.fill(1), 0);
    EXPECT_EQ(gaps.shortenedGaps(), 2);
    EXPECT_EQ(gaps.framesLeftOut(), 540 + 1);
    GapLimit huge(INT64_MAX, INT64_MAX);
    EXPECT_EQ(huge.fill(INT64_MAX / 2), std::int64_t{1} << 31);
}

TEST(EndpointFilter, ReadsAddressesAndPortsAsTheStreamListShowsThem) {
    struct FilterCase {
        const char* text;
        bool valid;
        const char* matches = "";
        const char* misses = "";
    };
    for (const FilterCase& c : std::vector<FilterCase>{
             {"192.0.2.10:16384", true, "192.0.2.10:16384", "192.0.2.10:16386"},
             {"192.0.2.10", true, "192.0.2.10:9", "192.0.2.11:16384"},
             {"16384", true, "192.0.2.99:16384", "192.0.2.10:16385"},
             {"[2001:db8::1]:5004", true, "[2001:db8::1]:5004", "[2001:db8::2]:5004"},
             {"2001:db8::1", true, "[2001:db8::1]:7", "192.0.2.1:7"},
             {"[2001:db8::1]", true, "[2001:db8::1]:7", "[2001:db8::1:0]:7"},
             {"192.0.2.10:", false},
             {"192.0.2.300", false},
             {"65536", false},
             {"[2001:db8::1]5004", false},
             {"[2001:db8::1", false},
             {"", false},
             {"host.example", false},
         }) {
        SCOPED_TRACE(c.text);
        std::optional<EndpointFilter> filter = ParseEndpointFilter(c.text);
        ASSERT_EQ(filter.has_value(), c.valid);
        if (!c.valid) continue;
        for (auto [text, expected] : {std::pair{c.matches, true}, std::pair{c.misses, false}}) {
            std::string address = text;
            std::size_t colon = address.rfind(':');
            std::string host = address.substr(0, colon);
            Endpoint endpoint;
            endpoint.port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
            if (host.starts_with("[")) {
                endpoint = ParseEndpointFilter(host)->address.value();
                endpoint.port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
            } else {
                std::uint16_t port = endpoint.port;
                endpoint = ParseEndpointFilter(host)->address.value();
                endpoint.port = port;
            }
            EXPECT_EQ(Matches(*filter, endpoint), expected) << text;
        }
    }
}

}  // namespace
