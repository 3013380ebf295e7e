"""The tool on packet captures of G.729 calls.

Captures are made here by an independent producer, Scapy, in each link-layer framing and with
the faults of real networks. Each decoded call must equal what 'kt46va decode' gives for the
same frames with the same frames marked lost. The tool's own captures must read back in Scapy
and tcpdump with the packets, sequence numbers and timestamps that were asked for.
"""
import os
import random
import re
import struct
import subprocess

import pytest
from scapy.all import (IP, UDP, CookedLinux, CookedLinuxV2, Dot1Q, Ether, IPv6,
                       IPv6ExtHdrFragment, Loopback, PcapNgWriter, Raw, fragment, fragment6,
                       rdpcap, wrpcap)
from scapy.layers.rtp import RTP, RTPExtension

TOOL = os.environ["KT46VA_TOOL"]
SPEECH = os.environ["KT46VA_SPEECH_CLIP"]
TCPDUMP = os.environ.get("KT46VA_TCPDUMP")
SSRC = 0x1A2B3C4D
OTHER_SSRC = 0x0BADCAFE
START_TIME = 1700000000.0
FRAME_TICKS = 80
LINKTYPE_NULL = 0
LINKTYPE_RAW = 101
# Both addresses given, or Scapy would ask the network for the destination's.
MACS = {"src": "02:00:00:00:00:01", "dst": "02:00:00:00:00:02"}


def run(*arguments, check=True):
    result = subprocess.run([TOOL, *arguments], capture_output=True, timeout=120)
    if check:
        assert result.returncode == 0, result.stderr.decode()
    return result


@pytest.fixture(scope="session")
def frames(tmp_path_factory):
    """Sixty 10-byte frames of coded speech, from the middle of the bundled clip."""
    coded = tmp_path_factory.mktemp("speech") / "speech.g729"
    run("encode", "-q", SPEECH, str(coded))
    data = coded.read_bytes()
    every = [data[i:i + 10] for i in range(0, len(data), 10)]
    return every[100:160]


def reference(tmp_path, timeline):
    """What 'kt46va decode' makes of the frames in G.192, None marking a lost frame."""
    words = bytearray()
    for frame in timeline:
        words += struct.pack("<HH", 0x6B20 if frame is None else 0x6B21, 80)
        bits = frame or bytes(10)
        for bit in range(80):
            words += struct.pack("<H", 0x0081 if bits[bit // 8] >> (7 - bit % 8) & 1 else 0x007F)
    path = tmp_path / "reference.g192"
    path.write_bytes(bytes(words))
    run("decode", "-q", str(path), str(tmp_path / "reference.raw"))
    return (tmp_path / "reference.raw").read_bytes()


def rtp(sequence, timestamp, payload, ssrc=SSRC, payload_type=18, **fields):
    return RTP(version=2, payload_type=payload_type, sequence=sequence % 65536,
               timestamp=timestamp % 2**32, sourcesync=ssrc, **fields) / Raw(payload)


def timed(packet, ticks):
    """The packet captured ticks of the RTP clock after the stream's first one."""
    packet.time = START_TIME + ticks / 8000
    return packet


def udp_ipv4(inner):
    return IP(src="192.0.2.10", dst="192.0.2.20") / UDP(sport=16384, dport=16386) / inner


def ethernet(inner):
    return Ether(**MACS) / udp_ipv4(inner)


def stream(frames, per_packet=2, first_sequence=65530, first_timestamp=2**32 - 400,
           ssrc=SSRC, wrap=ethernet, **fields):
    """The frames sent in order, per_packet to a packet, as (packet, timeline) pairs."""
    packets = []
    for start in range(0, len(frames), per_packet):
        index = start // per_packet
        timestamp = first_timestamp + start * FRAME_TICKS
        payload = b"".join(frames[start:start + per_packet])
        packets.append(timed(wrap(rtp(first_sequence + index, timestamp, payload, ssrc,
                                      **fields)), start * FRAME_TICKS))
    return packets


def decode(tmp_path, capture, *options):
    out = tmp_path / "call.raw"
    result = run("decode", *options, str(capture), str(out))
    return out.read_bytes(), result.stderr.decode()


def write(tmp_path, packets, name="call.pcap", **options):
    path = tmp_path / name
    wrpcap(str(path), packets, **options)
    return path


LINK_LAYERS = {
    "ethernet": (ethernet, {}),
    "vlan": (lambda inner: Ether(**MACS) / Dot1Q(vlan=42) / udp_ipv4(inner), {}),
    "double vlan": (lambda inner: Ether(**MACS) / Dot1Q(vlan=1) / Dot1Q(vlan=42) / udp_ipv4(inner),
                    {}),
    "linux cooked v1": (lambda inner: CookedLinux(proto=0x0800) / udp_ipv4(inner), {}),
    "linux cooked v2": (lambda inner: CookedLinuxV2(proto=0x0800) / udp_ipv4(inner), {}),
    # As 'tcpdump -i any' writes on a VLAN trunk: the tag put back behind the cooked header.
    "linux cooked v1 vlan": (
        lambda inner: CookedLinux(proto=0x8100) / Dot1Q(vlan=42, type=0x0800) / udp_ipv4(inner),
        {}),
    "linux cooked v2 vlan": (
        lambda inner: CookedLinuxV2(proto=0x8100) / Dot1Q(vlan=42, type=0x0800) /
        udp_ipv4(inner), {}),
    "bsd loopback": (lambda inner: Loopback(type=2) / udp_ipv4(inner),
                     {"linktype": LINKTYPE_NULL}),
    "openbsd loopback": (lambda inner: Loopback(type=2) / udp_ipv4(inner), {}),
    "raw ip": (udp_ipv4, {"linktype": LINKTYPE_RAW}),
    "ipv6": (lambda inner: Ether(**MACS) / IPv6(src="2001:db8::10", dst="2001:db8::20") /
             UDP(sport=16384, dport=16386) / inner, {}),
    "nanosecond pcap": (ethernet, {"nano": True}),
}


@pytest.mark.parametrize("name", LINK_LAYERS)
def test_each_link_layer_decodes_to_the_sent_frames(tmp_path, frames, name):
    wrap, options = LINK_LAYERS[name]
    capture = write(tmp_path, stream(frames, wrap=wrap), **options)
    decoded, summary = decode(tmp_path, capture)
    assert decoded == reference(tmp_path, frames)
    assert "30 packets, 0 lost" in summary


def udp_ipv6_fragmentable(inner):
    return (IPv6(src="2001:db8::10", dst="2001:db8::20") / IPv6ExtHdrFragment() /
            UDP(sport=16384, dport=16386) / inner)


# Each datagram in IP fragments as Scapy cuts them: 16 bytes of IPv4 data, or IPv6 fragments of
# at most 72 bytes (24 of data); and in the reverse order, as a network may deliver them.
FRAGMENTS = {
    "ipv4": (udp_ipv4, lambda datagram: fragment(datagram, fragsize=16)),
    "ipv4 last first": (udp_ipv4, lambda datagram: fragment(datagram, fragsize=16)[::-1]),
    "ipv6": (udp_ipv6_fragmentable, lambda datagram: fragment6(datagram, 72)),
}


@pytest.mark.parametrize("name", FRAGMENTS)
def test_datagrams_sent_in_fragments_decode_to_the_sent_frames(tmp_path, frames, name):
    wrap, cut = FRAGMENTS[name]
    packets = []
    for datagram in stream(frames, wrap=wrap):
        pieces = cut(datagram)
        assert len(pieces) > 1
        for piece in pieces:
            packets.append(Ether(**MACS) / piece)
            packets[-1].time = datagram.time
    decoded, summary = decode(tmp_path, write(tmp_path, packets))
    assert decoded == reference(tmp_path, frames)
    assert "30 packets, 0 lost" in summary


def test_pcapng_decodes_to_the_sent_frames(tmp_path, frames):
    path = tmp_path / "call.pcapng"
    writer = PcapNgWriter(str(path))
    for packet in stream(frames):
        writer.write(packet)
    writer.close()
    decoded, _ = decode(tmp_path, path)
    assert decoded == reference(tmp_path, frames)


def header_variants():
    """RTP header fields that a receiver must step over, and what they add to the packet."""
    csrc = {"numsync": 2, "sync": [0x11111111, 0x22222222]}
    return {
        "csrc": lambda seq, ts, payload: rtp(seq, ts, payload, **csrc),
        "extension": lambda seq, ts, payload: (
            RTP(version=2, payload_type=18, sequence=seq % 65536, timestamp=ts % 2**32,
                sourcesync=SSRC, extension=1) /
            RTPExtension(header_id=0xBEDE, header=[0x10AABBCC, 0x20DDEEFF]) / Raw(payload)),
        "padding": lambda seq, ts, payload: (
            RTP(version=2, payload_type=18, sequence=seq % 65536, timestamp=ts % 2**32,
                sourcesync=SSRC, padding=1) / Raw(payload + b"\0\0\0\x04")),
        "all three": lambda seq, ts, payload: (
            RTP(version=2, payload_type=18, sequence=seq % 65536, timestamp=ts % 2**32,
                sourcesync=SSRC, extension=1, padding=1, **csrc) /
            RTPExtension(header_id=0x1000, header=[1]) / Raw(payload + b"\0\x02")),
    }


@pytest.mark.parametrize("name", header_variants())
def test_csrc_extension_and_padding_are_stepped_over(tmp_path, frames, name):
    make = header_variants()[name]
    packets = [timed(ethernet(make(100 + i, 8000 + 160 * i, frames[2 * i] + frames[2 * i + 1])),
                     160 * i) for i in range(len(frames) // 2)]
    decoded, _ = decode(tmp_path, write(tmp_path, packets))
    assert decoded == reference(tmp_path, frames)


def summary_counts(summary):
    return {name: int(count) for count, name in
            re.findall(r"(\d+) (packets?|lost|duplicated|reordered|comfort-noise frames?|"
                       r"damaged packets?)\b", summary)}


def network_faults(frames):
    """Streams as a network delivers them, with the timeline a receiver should rebuild."""
    sent = stream(frames)
    lost = list(frames)
    lost[10:14] = [None] * 4
    silent = stream(frames[:20]) + [
        timed(ethernet(rtp(65530 + 10 + i, 2**32 - 400 + (40 + 2 * i) * FRAME_TICKS,
                           frames[40 + 2 * i] + frames[41 + 2 * i])), (40 + 2 * i) * 80)
        for i in range(10)]
    comfort = stream(frames[:20])
    comfort[4] = timed(ethernet(rtp(65534, 2**32 - 400 + 8 * FRAME_TICKS,
                                    frames[8] + b"\x12\x34")), 640)
    damaged = stream(frames[:20])
    damaged[6] = timed(ethernet(rtp(65536, 2**32 - 400 + 12 * FRAME_TICKS,
                                    frames[12] + frames[13][:7])), 960)
    return {
        "reordered": (sent[:5] + [sent[6], sent[5]] + sent[7:], frames,
                      {"reordered": 1, "lost": 0}),
        "duplicated": (sent[:8] + [sent[7], sent[3]] + sent[8:], frames,
                       {"duplicated": 2, "packets": 32}),
        "lost": (sent[:5] + sent[7:], lost, {"lost": 2, "packets": 28}),
        "silence suppressed": (silent, frames[:20] + [None] * 20 + frames[40:],
                               {"lost": 0, "packets": 20}),
        "comfort noise": (comfort, frames[:9] + [None] + frames[10:20],
                          {"comfort-noise frame": 1}),
        "damaged": (damaged, frames[:12] + [None, None] + frames[14:20],
                    {"damaged packet": 1}),
    }


@pytest.mark.parametrize("name", network_faults([b"\0" * 10] * 60))
def test_network_faults_become_the_right_lost_frames(tmp_path, frames, name):
    packets, timeline, counts = network_faults(frames)[name]
    decoded, summary = decode(tmp_path, write(tmp_path, packets))
    assert decoded == reference(tmp_path, timeline)
    found = summary_counts(summary)
    for key, value in counts.items():
        assert found.get(key) == value, summary


def test_other_traffic_is_skipped(tmp_path, frames):
    noise = [
        timed(Ether(**MACS) / IP() / UDP(sport=53, dport=53) /
              Raw(b"\x12\x34\x01\x00" + bytes(20)), 1),
        timed(Ether(**MACS) / IP(src="192.0.2.10", dst="192.0.2.20") /
              UDP(sport=16385, dport=16387) / Raw(b"\x80\xc8\x00\x06" + bytes(24)),
              2),  # RTCP sender report
        timed(Ether(**MACS) / IP() / Raw(b"not udp at all"), 3),
        # A DNS answer whose identifier and flags pass for an RTP header of payload type 18.
        timed(Ether(**MACS) / IP(src="192.0.2.1", dst="192.0.2.10") /
              UDP(sport=53, dport=40000) / Raw(b"\x80\x12\x81\x80" + bytes(28)), 4),
    ]
    packets = stream(frames)
    capture = write(tmp_path, noise + packets[:10] + noise + packets[10:])
    decoded, _ = decode(tmp_path, capture)
    assert decoded == reference(tmp_path, frames)
    listed = run("streams", str(capture)).stdout.decode().splitlines()
    assert len(listed) == 1, listed


def two_streams(frames):
    there = stream(frames[:30])
    back = stream(frames[30:], ssrc=OTHER_SSRC, first_sequence=7, first_timestamp=0,
                  wrap=lambda inner: Ether(**MACS) / IP(src="192.0.2.20", dst="192.0.2.10") /
                  UDP(sport=16386, dport=16384) / inner)
    return [packet for pair in zip(there, back) for packet in pair]


def test_streams_lists_every_stream_in_one_line_each(tmp_path, frames):
    packets = two_streams(frames)
    packets += stream(frames[:10], ssrc=0x55, payload_type=0)
    lines = run("streams", str(write(tmp_path, packets))).stdout.decode().splitlines()
    assert lines == [
        "0x1a2b3c4d 192.0.2.10:16384 -> 192.0.2.20:16386, payload type 18 (G.729), 15 packets, "
        "0 lost, 0 duplicated, 0 reordered, 0.30 s",
        "0x0badcafe 192.0.2.20:16386 -> 192.0.2.10:16384, payload type 18 (G.729), 15 packets, "
        "0 lost, 0 duplicated, 0 reordered, 0.30 s",
        "0x00000055 192.0.2.10:16384 -> 192.0.2.20:16386, payload type 0 (not G.729), 5 packets, "
        "0 lost, 0 duplicated, 0 reordered, 0.08 s",
    ]


def test_dynamic_payload_type_is_taken_when_given(tmp_path, frames):
    capture = write(tmp_path, stream(frames, payload_type=97))
    listed = run("streams", "--payload-type", "97", str(capture)).stdout.decode()
    assert "payload type 97 (G.729)" in listed
    failed = run("decode", str(capture), str(tmp_path / "out.raw"), check=False)
    assert failed.returncode == 1
    assert b"no G.729 stream" in failed.stderr
    decoded, _ = decode(tmp_path, capture, "--payload-type", "97")
    assert decoded == reference(tmp_path, frames)


def test_several_streams_need_a_choice(tmp_path, frames):
    capture = write(tmp_path, two_streams(frames))
    failed = run("decode", str(capture), str(tmp_path / "call.raw"), check=False)
    assert failed.returncode == 1
    message = failed.stderr.decode()
    assert "--ssrc" in message and "0x1a2b3c4d" in message and "0x0badcafe" in message, message
    assert not (tmp_path / "call.raw").exists()

    for choice in ("0x0badcafe", str(OTHER_SSRC)):
        decoded, _ = decode(tmp_path, capture, "--ssrc", choice)
        assert decoded == reference(tmp_path, frames[30:])

    missing = run("decode", "--ssrc", "0x1234", str(capture), str(tmp_path / "x.raw"),
                  check=False)
    assert missing.returncode == 1 and b"0x00001234" in missing.stderr

    run("decode", "--all", str(capture), str(tmp_path / "call.raw"))
    assert (tmp_path / "call-1a2b3c4d.raw").read_bytes() == reference(tmp_path, frames[:30])
    assert (tmp_path / "call-0badcafe.raw").read_bytes() == reference(tmp_path, frames[30:])


def test_a_cut_capture_decodes_up_to_the_cut_with_a_warning(tmp_path, frames):
    whole = write(tmp_path, stream(frames)).read_bytes()
    cut = tmp_path / "cut.pcap"
    cut.write_bytes(whole[:-25])  # inside the last packet
    decoded, summary = decode(tmp_path, cut)
    assert decoded == reference(tmp_path, frames[:58])
    assert "warning" in summary and "cut short" in summary, summary


@pytest.mark.parametrize("content", [b"\xd4\xc3\xb2\xa1" + bytes(10), b"hello, not a capture\n"])
def test_what_is_not_a_capture_gets_one_error_line_and_no_output(tmp_path, content):
    path = tmp_path / "bad.pcap"
    path.write_bytes(content)
    result = run("streams", str(path), check=False)
    assert result.returncode == 1
    assert result.stderr.decode().count("\n") == 1, result.stderr
    assert result.stdout == b""
    decoded = run("decode", str(path), str(tmp_path / "out.wav"), check=False)
    assert decoded.returncode == 1 and not (tmp_path / "out.wav").exists()


def read_stream(path):
    packets = rdpcap(str(path))
    return [(packet[UDP], RTP(bytes(packet[UDP].payload))) for packet in packets]


@pytest.mark.parametrize("ptime", [10, 20, 30, 100])
def test_encode_writes_a_capture_that_scapy_and_tcpdump_read(tmp_path, frames, ptime):
    capture = tmp_path / "call.pcap"
    run("encode", "-q", "--ptime", str(ptime), "--seed", "5", "--src-port", "30000",
        "--dst-port", "30002", SPEECH, str(capture))
    coded = tmp_path / "call.g729"
    run("encode", "-q", SPEECH, str(coded))
    frame_count = len(coded.read_bytes()) // 10
    per_packet = ptime // 10
    expected_packets = -(-frame_count // per_packet)

    packets = rdpcap(str(capture))
    assert len(packets) == expected_packets
    first = RTP(bytes(packets[0][UDP].payload))
    payload = b""
    for index, packet in enumerate(packets):
        assert packet[IP].src == packet[IP].dst == "127.0.0.1"
        assert (packet[UDP].sport, packet[UDP].dport) == (30000, 30002)
        header = RTP(bytes(packet[UDP].payload))
        assert header.version == 2 and header.payload_type == 18
        assert header.sourcesync == first.sourcesync
        assert header.sequence == (first.sequence + index) % 65536
        assert header.timestamp == (first.timestamp + index * 80 * per_packet) % 2**32
        assert abs(float(packet.time - packets[0].time) - index * ptime / 1000) < 1e-6
        payload += bytes(header.payload)
    assert payload == coded.read_bytes()

    decoded, _ = decode(tmp_path, capture)
    assert decoded == reference(tmp_path, [coded.read_bytes()[i:i + 10]
                                           for i in range(0, frame_count * 10, 10)])


@pytest.mark.skipif(not TCPDUMP, reason="tcpdump was not found")
@pytest.mark.parametrize("ptime", [20, 50])
def test_tcpdump_reads_each_packet_of_an_encoded_capture(tmp_path, ptime):
    capture = tmp_path / "call.pcap"
    run("encode", "-q", "--ptime", str(ptime), "--seed", "9", "--src-port", "30000",
        "--dst-port", "30002", SPEECH, str(capture))
    header = read_stream(capture)[0][1]
    listing = subprocess.run([TCPDUMP, "-nr", str(capture), "-T", "rtp", "udp"],
                             capture_output=True, timeout=60)
    assert listing.returncode == 0, listing.stderr
    lines = listing.stdout.decode().splitlines()
    coded = tmp_path / "call.g729"
    run("encode", "-q", SPEECH, str(coded))
    frame_count = len(coded.read_bytes()) // 10
    assert len(lines) == -(-frame_count // (ptime // 10))
    step = 80 * ptime // 10
    for index, line in enumerate(lines):
        # tcpdump's RTP line: "... 127.0.0.1.30000 > 127.0.0.1.30002: udp/rtp 40 c18 ... SEQ TS"
        assert "127.0.0.1.30000 > 127.0.0.1.30002: udp/rtp" in line, line
        fields = line.split()
        sequence, timestamp = int(fields[-2]), int(fields[-1])
        assert sequence == (header.sequence + index) % 65536, line
        assert timestamp == (header.timestamp + index * step) % 2**32, line


def test_seed_repeats_ssrc_sequence_and_timestamp(tmp_path):
    def first_header(seed):
        path = tmp_path / f"seed-{seed}.pcap"
        run("encode", "-q", "--seed", str(seed), SPEECH, str(path))
        header = read_stream(path)[0][1]
        return header.sourcesync, header.sequence, header.timestamp

    assert first_header(1) == first_header(1)
    assert first_header(1) != first_header(2)


def test_roundtrip_writes_a_capture_without_the_lost_packets(tmp_path):
    capture = tmp_path / "lossy.pcap"
    result = run("roundtrip", "--loss", "20", "--seed", "3", SPEECH, str(capture))
    whole = tmp_path / "whole.pcap"
    run("encode", "-q", "--seed", "3", SPEECH, str(whole))
    sent = read_stream(whole)
    kept = read_stream(capture)
    assert 0 < len(kept) < len(sent)
    sent_by_sequence = {rtp.sequence: (rtp.timestamp, bytes(rtp.payload)) for _, rtp in sent}
    for _, header in kept:
        assert sent_by_sequence[header.sequence] == (header.timestamp, bytes(header.payload))
    lost = len(sent) - len(kept)
    assert f"{lost} packets lost" in result.stderr.decode() or lost == 1


def pcap_bytes(packets, kept=None, snaplen=65535, linktype=1):
    """A microsecond pcap of the packets, each cut to kept(index, length) bytes when given."""
    data = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen, linktype)
    for index, packet in enumerate(packets):
        raw = bytes(packet)
        length = len(raw) if kept is None else kept(index, len(raw))
        micros = round(float(packet.time) * 1e6)
        data += struct.pack("<IIII", micros // 10**6, micros % 10**6, length, len(raw))
        data += raw[:length]
    return data


def pcapng_bytes(packets, linktypes=(1,), interface=lambda index: 0, time=None):
    """A pcapng section with an interface per link type; time(index) gives a packet's raw 64-bit
    time in microseconds."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    data = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    for linktype in linktypes:
        data += block(1, struct.pack("<HHI", linktype, 0, 65535))
    for index, packet in enumerate(packets):
        raw = bytes(packet)
        stamp = round(float(packet.time) * 1e6) if time is None else time(index)
        data += block(6, struct.pack("<IIIII", interface(index), stamp >> 32, stamp & 0xFFFFFFFF,
                                     len(raw), len(raw)) + raw)
    return data


def at(packet, seconds):
    """The packet captured at seconds since 1970."""
    packet.time = seconds
    return packet


def write_bytes(tmp_path, data, name="crafted.pcap"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def leap(packets, index, ticks=0, seconds=0.0):
    """The packets from index on with their RTP timestamps and capture times moved on."""
    moved = []
    for number, packet in enumerate(packets):
        packet = packet.copy()
        if number >= index:
            packet[RTP].timestamp = (packet[RTP].timestamp + ticks) % 2**32
            packet.time = packet.time + seconds
        moved.append(packet)
    return moved


def crafted_calls(frames):
    """Captures crafted as senders, networks and attackers make them, with the timeline each
    must decode to and what the summary must count."""
    sent = stream(frames)
    top = 2**64 - 10**6 - len(sent) * 20000
    overflow = 2**63 - 10 * 20000  # microseconds whose seconds times 10^6 pass 2^63
    dtmf = [timed(ethernet(rtp(65529, 2**32 - 560, b"\x01\x0a\x00\xa0", payload_type=101)), -160)]
    odd = [sent[0].copy()]
    odd[0][RTP].remove_payload()
    odd[0] = odd[0] / Raw(frames[0] + frames[1][:5])
    odd[0].time = sent[0].time
    return {
        "pcapng times at the top of the range": (
            pcapng_bytes(sent, time=lambda i: top + 20000 * i), frames, "0.60 s", {}),
        "pcapng times across the 64-bit product": (
            pcapng_bytes(sent, time=lambda i: overflow + 20000 * i), frames, "0.60 s", {}),
        "pcap times at the start of the range": (
            pcap_bytes([at(packet, 0.02 * i) for i, packet in enumerate(sent)]),
            frames, "0.60 s", {}),
        "forward timestamp leap": (
            pcap_bytes(leap(sent, 10, ticks=8000 * 86400)), frames, "0.60 s",
            {"timestamp jump": 1}),
        "backward timestamp leap": (
            pcap_bytes(leap(sent, 10, ticks=-8000 * 600)), frames, "0.60 s",
            {"timestamp jump": 1}),
        "damaged first and last packets": (
            pcap_bytes(sent, kept=lambda i, n: n - 7 if i in (0, len(sent) - 1) else n),
            [None, None] + frames[2:58] + [None, None], "0.60 s", {"damaged packets": 2}),
        "a first payload of no whole frames": (
            pcap_bytes(odd + sent[1:]), [None, None] + frames[2:], "0.60 s",
            {"damaged packet": 1}),
        "a telephone event first": (
            pcap_bytes(dtmf + sent), [None, None] + frames, "0.62 s", {}),
    }


@pytest.mark.parametrize("name", crafted_calls([b"\0" * 10] * 60))
def test_crafted_captures_decode_to_the_calls_duration(tmp_path, frames, name):
    data, timeline, duration, counts = crafted_calls(frames)[name]
    capture = write_bytes(tmp_path, data)
    listed = run("streams", str(capture)).stdout.decode().splitlines()
    assert len(listed) == 1 and listed[0].endswith(duration), listed
    decoded, summary = decode(tmp_path, capture)
    assert len(decoded) == 160 * len(timeline)
    assert decoded == reference(tmp_path, timeline)
    found = summary_counts(summary)
    for key, value in counts.items():
        assert re.search(rf"\b{value} {key}\b", summary), summary
    assert ("timestamp jump" in summary) == ("timestamp jump" in counts), summary
    assert ("warning" in summary) == ("timestamp jump" in counts or "damaged packets" in counts), \
        summary
    assert found.get("lost") == 0


def test_a_leap_both_clocks_agree_on_is_filled_only_up_to_the_gap_limit(tmp_path, frames):
    # A few kilobytes whose packets lie a day apart on both clocks.
    packets = [timed(ethernet(rtp(i, 8000 * 86400 * i, frames[i])), 8000 * 86400 * i)
               for i in range(40)]
    capture = write_bytes(tmp_path, pcap_bytes(packets))
    assert capture.stat().st_size < 4000
    out = tmp_path / "call.wav"
    result = run("decode", "--all", str(capture), str(out))
    written = (tmp_path / "call-1a2b3c4d.wav").stat().st_size
    # The first gap gets the limit of a minute; the others share a second for each packet.
    assert written == 44 + 160 * (40 + 6000 + 40 * 100)
    assert "gaps filled only in part" in result.stderr.decode() and b"--max-gap" in result.stderr
    raised = run("decode", "-q", "--max-gap", "120", str(capture), str(tmp_path / "raised.raw"))
    assert raised.returncode == 0
    assert (tmp_path / "raised.raw").stat().st_size == 160 * (40 + 12000 + 40 * 200)


def test_a_capture_whose_every_packet_was_cut_short_names_the_snapshot_length(tmp_path, frames):
    capture = write_bytes(tmp_path, pcap_bytes(stream(frames), kept=lambda i, n: 68, snaplen=68))
    listed = run("streams", str(capture)).stdout.decode()
    assert "30 damaged packets" in listed, listed
    failed = run("decode", str(capture), str(tmp_path / "out.wav"), check=False)
    assert failed.returncode == 1
    message = failed.stderr.decode()
    assert "every one of the 30 G.729 packets" in message and "68 bytes" in message, message
    assert message.count("\n") == 1, message
    assert not (tmp_path / "out.wav").exists()


def test_stray_udp_is_no_stream_and_leaves_the_call_to_decode(tmp_path, frames):
    chance = random.Random(17)
    noise = []
    for index in range(3000):
        # RTP version 2 in the first byte, so that each packet passes for RTP on its own.
        payload = bytes([0x80, chance.randrange(128)]) + chance.randbytes(10 + chance.randrange(50))
        sender = IP(src="198.51.100.%d" % (index % 50), dst="192.0.2.10")
        ports = UDP(sport=chance.randrange(1024, 65536), dport=40000 + index % 9)
        noise.append(timed(Ether(**MACS) / sender / ports / Raw(payload), index))
    capture = write_bytes(tmp_path, pcap_bytes(noise[:1500] + stream(frames) + noise[1500:]))
    listed = run("streams", str(capture)).stdout.decode().splitlines()
    assert len(listed) == 1 and listed[0].startswith("0x1a2b3c4d"), listed[:5]
    decoded, _ = decode(tmp_path, capture)
    assert decoded == reference(tmp_path, frames)
    only_noise = write_bytes(tmp_path, pcap_bytes(noise), "noise.pcap")
    failed = run("decode", str(only_noise), str(tmp_path / "x.wav"), check=False)
    assert failed.returncode == 1 and b"no RTP stream among its 3000 packets" in failed.stderr


def test_an_ssrc_on_two_address_pairs_is_chosen_by_its_sender(tmp_path, frames):
    nat = lambda inner: Ether(**MACS) / IP(src="203.0.113.5", dst="192.0.2.20") / \
        UDP(sport=30000, dport=16386) / inner
    capture = write(tmp_path, stream(frames[:30]) + stream(frames[30:], wrap=nat))
    failed = run("decode", "--ssrc", "0x1a2b3c4d", str(capture), str(tmp_path / "x.raw"),
                 check=False)
    assert failed.returncode == 1
    message = failed.stderr.decode()
    assert "is on 2 address pairs" in message and "--from ADDRESS:PORT" in message, message
    for sender in ("203.0.113.5", "203.0.113.5:30000", "30000"):
        decoded, _ = decode(tmp_path, capture, "--ssrc", "0x1a2b3c4d", "--from", sender)
        assert decoded == reference(tmp_path, frames[30:])
    decoded, _ = decode(tmp_path, capture, "--from", "192.0.2.10:16384")
    assert decoded == reference(tmp_path, frames[:30])
    bad = run("decode", "--from", "nowhere", str(capture), str(tmp_path / "x.raw"), check=False)
    assert bad.returncode == 2 and b"--from takes" in bad.stderr


def test_all_writes_a_direction_a_file_lined_up_with_the_call(tmp_path, frames):
    # There: an SSRC change after 0.2 s and 0.1 s of silence; back: from 0.3 s on.
    there = stream(frames[:20]) + [timed(packet, 2400 + 160 * i) for i, packet in enumerate(
        stream(frames[20:40], ssrc=OTHER_SSRC, first_sequence=9, first_timestamp=77))]
    back = [timed(packet, 2400 + 160 * i) for i, packet in enumerate(
        stream(frames[40:], ssrc=0x55, first_sequence=1, first_timestamp=5,
               wrap=lambda inner: Ether(**MACS) / IP(src="192.0.2.20", dst="192.0.2.10") /
               UDP(sport=16386, dport=16384) / inner))]
    capture = write(tmp_path, sorted(there + back, key=lambda packet: packet.time))
    result = run("decode", "--all", str(capture), str(tmp_path / "call.raw"))
    out = (tmp_path / "call-1a2b3c4d.raw").read_bytes()
    assert out == reference(tmp_path, frames[:20] + [None] * 10 + frames[20:40])
    assert (tmp_path / "call-00000055.raw").read_bytes() == \
        reference(tmp_path, [None] * 30 + frames[40:])
    assert not (tmp_path / "call-0badcafe.raw").exists()
    assert "SSRC 0x1a2b3c4d and 0x0badcafe, 20 packets" in result.stderr.decode()
    # Decoded alone, a direction starts at its own first packet.
    decoded, _ = decode(tmp_path, capture, "--from", "192.0.2.20")
    assert decoded == reference(tmp_path, frames[40:])
    decoded, _ = decode(tmp_path, capture, "--from", "192.0.2.10")
    assert decoded == out


def test_a_pcapng_of_interfaces_with_two_link_types_is_refused_for_that(tmp_path, frames):
    packets = stream(frames)
    mixed = write_bytes(tmp_path, pcapng_bytes(packets, linktypes=(1, 113),
                                               interface=lambda i: int(i == 5)), "mixed.pcapng")
    for command in (["streams", str(mixed)], ["decode", str(mixed), str(tmp_path / "x.wav")]):
        failed = run(*command, check=False)
        assert failed.returncode == 1
        message = failed.stderr.decode()
        assert "interfaces have different link types" in message, message
        assert "cut short" not in message and message.count("\n") == 1, message
    same = write_bytes(tmp_path, pcapng_bytes(packets, linktypes=(1, 1),
                                              interface=lambda i: i % 2), "two.pcapng")
    decoded, _ = decode(tmp_path, same)
    assert decoded == reference(tmp_path, frames)


@pytest.mark.parametrize("payload_type, codec", [(0, "PCMU"), (8, "PCMA"), (9, "G.722")])
def test_the_payload_type_of_another_codec_is_decoded_with_a_warning(tmp_path, frames,
                                                                     payload_type, codec):
    capture = write(tmp_path, stream(frames, payload_type=payload_type))
    decoded, summary = decode(tmp_path, capture, "--payload-type", str(payload_type))
    assert decoded == reference(tmp_path, frames)
    assert f"warning: --payload-type {payload_type} is the static payload type of {codec}" in \
        summary, summary
    _, dynamic = decode(tmp_path, write(tmp_path, stream(frames, payload_type=97), "97.pcap"),
                        "--payload-type", "97")
    assert "warning" not in dynamic
