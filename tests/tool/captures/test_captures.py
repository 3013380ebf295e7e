"""The tool on packet captures of G.729 calls.

Captures are made here by an independent producer, Scapy, in each link-layer framing and with
the faults of real networks. Each decoded call must equal what 'kt46va decode' gives for the
same frames with the same frames marked lost. The tool's own captures must read back in Scapy
and tcpdump with the packets, sequence numbers and timestamps that were asked for.
"""
import os
import re
import struct
import subprocess

import pytest
from scapy.all import (IP, UDP, CookedLinux, CookedLinuxV2, Dot1Q, Ether, IPv6, Loopback,
                       PcapNgWriter, Raw, rdpcap, wrpcap)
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
        "0 lost, 0 duplicated, 0 reordered, 0.28 s",
        "0x0badcafe 192.0.2.20:16386 -> 192.0.2.10:16384, payload type 18 (G.729), 15 packets, "
        "0 lost, 0 duplicated, 0 reordered, 0.28 s",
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
