"""capture_streams and decode_capture give what 'kt46va streams' and 'kt46va decode' give for
the same capture: the same lines, samples and counts, the same refusals and warnings."""

import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

import kt46va32
from conftest import SPEECH_CLIP, TOOL

SSRC = 0x1A2B3C4D


def run_tool(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, timeout=120)


def rtp_frame(sequence, timestamp, payload, ssrc=SSRC, source=(192, 0, 2, 10), port=16384,
              payload_type=18):
    """RTP over UDP over raw IPv4, to 192.0.2.20:16386."""
    rtp = struct.pack(">BBHII", 0x80, payload_type, sequence % 65536, timestamp % 2**32, ssrc)
    udp = struct.pack(">HHHH", port, 16386, 8 + len(rtp) + len(payload), 0) + rtp + payload
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes(source),
                       bytes([192, 0, 2, 20])) + udp


def pcap(packets):
    """A raw-IP pcap of (microseconds, frame) pairs."""
    data = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
    for micros, frame in packets:
        data += struct.pack("<IIII", micros // 10**6, micros % 10**6, len(frame), len(frame))
        data += frame
    return bytes(data)


def call(frames, first_time=1700000000000000, ticks=0, sequence=100, **fields):
    """The frames two to a packet at the pace of real time."""
    return [(first_time + 20000 * i, rtp_frame(sequence + i, 1000 + ticks + 160 * i,
                                               frames[2 * i] + frames[2 * i + 1], **fields))
            for i in range(len(frames) // 2)]


@pytest.fixture(scope="module")
def frames(tmp_path_factory):
    coded = tmp_path_factory.mktemp("speech") / "speech.g729"
    assert run_tool("encode", "-q", SPEECH_CLIP, str(coded)).returncode == 0
    data = coded.read_bytes()
    return [data[i:i + 10] for i in range(1000, 1600, 10)]


def tool_decode(path, *options):
    out = Path(path).with_suffix(".raw")
    result = run_tool("decode", *options, str(path), str(out))
    assert result.returncode == 0, result.stderr
    return np.fromfile(out, dtype="<i2").astype(np.int16), result.stderr.decode()


@pytest.mark.parametrize("options", [("encode", "--seed", "4"),
                                     ("roundtrip", "--loss", "20", "--burst", "--seed", "2")])
def test_a_written_capture_reads_and_decodes_as_the_tool_does(tmp_path, options):
    path = tmp_path / "call.pcap"
    assert run_tool(*options, "-q", SPEECH_CLIP, str(path)).returncode == 0
    streams = kt46va32.capture_streams(path)
    listed = run_tool("streams", str(path)).stdout.decode().splitlines()
    assert [stream["description"] for stream in streams] == listed
    (stream,) = streams
    assert stream["g729"] and stream["payload_types"] == [18]
    assert listed[0].endswith(f"{stream['duration']:.2f} s")
    assert f"{stream['packets']} packets, {stream['lost']} lost" in listed[0]

    samples, counts = kt46va32.decode_capture(str(path))
    expected, summary = tool_decode(path)
    assert samples.dtype == np.int16 and np.array_equal(samples, expected)
    assert counts["summary"] in summary
    assert counts["frames"] * 80 == len(samples)
    assert f"{counts['frames']} frames" in summary
    assert f"{counts['concealed_frames']} frames lost" in summary
    assert counts["ssrcs"] == [stream["ssrc"]] and counts["lost"] == stream["lost"]
    assert (counts["lost"] > 0) == (options[0] == "roundtrip")


def test_crafted_calls_decode_as_the_tool_decodes_them(tmp_path, frames):
    leap = call(frames[:20]) + call(frames[20:], 1700000000200000, ticks=8000 * 3600 + 1600,
                                    sequence=110)
    nat = call(frames[:20]) + call(frames[20:], 1700000000005000, source=(203, 0, 113, 5),
                                   port=30000)
    cases = {
        "timestamp leap": (leap, {}, {"timestamp_jumps": 1, "frames": 60}),
        "telephone event first": (
            [(1699999999980000, rtp_frame(99, 840, b"\x01\x0a\x00\xa0", payload_type=101))] +
            call(frames), {}, {"frames": 62}),
        "dynamic payload type": (call(frames, payload_type=97), {"payload_type": 97},
                                 {"frames": 60}),
        "SSRC on two address pairs": (nat, {"ssrc": SSRC, "source": "203.0.113.5:30000"},
                                      {"frames": 40, "source": "203.0.113.5:30000"}),
    }
    for name, (packets, keywords, expected) in cases.items():
        path = tmp_path / (name.replace(" ", "-") + ".pcap")
        path.write_bytes(pcap(packets))
        options = []
        for keyword, value in keywords.items():
            flag = {"ssrc": "--ssrc", "source": "--from", "payload_type": "--payload-type"}
            options += [flag[keyword], str(value)]
        with pytest.warns(RuntimeWarning) if "timestamp_jumps" in expected else nullcontext():
            samples, counts = kt46va32.decode_capture(path, **keywords)
        reference, summary = tool_decode(path, *options)
        assert np.array_equal(samples, reference), name
        assert counts["summary"] in summary, (name, summary)
        for key, value in expected.items():
            assert counts[key] == value, (name, counts)


class nullcontext:
    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False


def test_a_gap_beyond_the_limit_warns_and_max_gap_raises_it(tmp_path, frames):
    path = tmp_path / "gap.pcap"
    path.write_bytes(pcap(call(frames[:20]) +
                          call(frames[20:], 1700000000000000 + 90 * 10**6 + 200000,
                               ticks=8000 * 90 + 1600, sequence=110)))
    with pytest.warns(RuntimeWarning, match="1 gap filled only in part .* max_gap= raises"):
        samples, counts = kt46va32.decode_capture(path)
    assert counts["shortened_gaps"] == 1 and len(samples) == 80 * (60 + 6000)
    (stream,) = kt46va32.capture_streams(path)
    assert stream["shortened_gaps"] == 1 and stream["duration"] == pytest.approx(60.58)
    assert stream["description"].endswith(", 1 gap shortened to the gap limit, 60.58 s")
    longer, counts = kt46va32.decode_capture(path, max_gap=120)
    assert counts["shortened_gaps"] == 0 and len(longer) == 80 * (60 + 9000)
    reference, _ = tool_decode(path, "--max-gap", "120")
    assert np.array_equal(longer, reference)


def test_mistakes_raise_the_tools_messages(tmp_path, frames):
    two = tmp_path / "two.pcap"
    two.write_bytes(pcap(call(frames[:20]) + call(frames[20:], source=(203, 0, 113, 5))))
    not_capture = tmp_path / "frames.g729"
    not_capture.write_bytes(bytes(100))
    empty = tmp_path / "empty.pcap"
    empty.write_bytes(b"")
    cases = [
        ((two,), {}, ValueError, "holds 2 G.729 streams"),
        ((two,), {"ssrc": SSRC}, ValueError, "source='ADDRESS:PORT'"),
        ((two,), {"ssrc": 5}, ValueError, "no G.729 stream with the SSRC 0x00000005"),
        ((two,), {"source": "16000"}, ValueError, "no G.729 stream from 16000"),
        ((two,), {"payload_type": 97}, ValueError,
         "capture_streams() lists them, and payload_type= names a dynamic"),
        ((not_capture,), {}, ValueError, "not a packet capture libpcap reads"),
        ((tmp_path / "missing.pcap",), {}, FileNotFoundError, "missing.pcap"),
        ((two,), {"ssrc": 2**32}, ValueError, "ssrc: expected None, a 32-bit SSRC"),
        ((two,), {"ssrc": "1a2b3c4d"}, ValueError, "its hex text such as '0x5e1f0a37', got '1a2b"),
        ((two,), {"ssrc": "0x123456789"}, ValueError, "ssrc: expected"),
        ((two,), {"ssrc": "0x"}, ValueError, "ssrc: expected"),
        ((two,), {"ssrc": 1.0}, TypeError, "ssrc: expected"),
        ((b"",), {}, ValueError, "data: is empty: it holds no frames"),
        ((bytes(100),), {}, ValueError, "data: not a packet capture libpcap reads"),
        ((two,), {"payload_type": 128}, ValueError, "payload_type: expected"),
        ((two,), {"source": "nowhere"}, ValueError, "source: expected"),
        ((two,), {"max_gap": 0.5}, ValueError, "max_gap: expected 1 to 86400"),
        ((two,), {"max_gap": "60"}, TypeError, "max_gap: expected a number"),
        ((two,), {"max_gap": True}, TypeError, "max_gap: expected a number"),
        ((two,), {"max_gap": float("nan")}, ValueError, "max_gap: expected 1 to 86400"),
        ((42,), {}, TypeError, "path: expected a file name"),
        ((empty,), {}, ValueError, "empty.pcap: is empty: it holds no frames"),
    ]
    for arguments, keywords, error, words in cases:
        with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
            kt46va32.decode_capture(*arguments, **keywords)
    tool = run_tool("decode", str(two), str(tmp_path / "x.wav")).stderr.decode()
    with pytest.raises(ValueError) as refused:
        kt46va32.decode_capture(two)
    assert str(refused.value).split("; ")[0] in tool
    with pytest.raises(ValueError, match="not a packet capture"):
        kt46va32.capture_streams(not_capture)


def test_the_payload_type_of_another_codec_warns_as_the_tool_does(tmp_path, frames):
    path = tmp_path / "pcmu.pcap"
    path.write_bytes(pcap(call(frames, payload_type=0)))
    with pytest.warns(RuntimeWarning, match="payload_type=0 is the static payload type of PCMU"):
        samples, _ = kt46va32.decode_capture(path, payload_type=0)
    reference, summary = tool_decode(path, "--payload-type", "0")
    assert np.array_equal(samples, reference) and "--payload-type 0 is the static" in summary


def test_a_cut_capture_lists_what_came_before_with_a_warning(tmp_path, frames):
    path = tmp_path / "cut.pcap"
    path.write_bytes(pcap(call(frames))[:-25])
    with pytest.warns(RuntimeWarning, match="cut short inside a packet"):
        streams = kt46va32.capture_streams(path)
    assert streams[0]["packets"] == 29


def test_a_capture_is_read_from_its_bytes_as_from_its_file(tmp_path, frames):
    path = tmp_path / "call.pcap"
    path.write_bytes(pcap(call(frames[:20])))
    samples, counts = kt46va32.decode_capture(path)
    for data in (path.read_bytes(), bytearray(path.read_bytes()),
                 memoryview(path.read_bytes())):
        from_bytes, counts_from_bytes = kt46va32.decode_capture(data)
        np.testing.assert_array_equal(from_bytes, samples)
        assert counts_from_bytes == counts
    assert kt46va32.capture_streams(path.read_bytes()) == kt46va32.capture_streams(path)


def test_the_ssrc_may_be_given_as_the_hex_text_the_tool_prints(tmp_path, frames):
    path = tmp_path / "two.pcap"
    path.write_bytes(pcap(call(frames[:20]) + call(frames[20:], ssrc=0x5E1F0A37, sequence=900,
                                                   source=(203, 0, 113, 5))))
    printed = kt46va32.capture_streams(path)[1]["description"].split()[0]
    assert printed == "0x5e1f0a37"
    expected, _ = kt46va32.decode_capture(path, ssrc=0x5E1F0A37)
    for text in (printed, printed.upper().replace("0X", "0x"), "0X5E1F0A37"):
        np.testing.assert_array_equal(kt46va32.decode_capture(path, ssrc=text)[0], expected)
