"""read_bitstream and write_bitstream: the tool's bitstream files, both formats and byte orders."""

from pathlib import Path

import numpy as np
import pytest

import kt46va32
from conftest import g192


@pytest.fixture(scope="module")
def frames(speech):
    return kt46va32.encode(speech[: 3 * 8000], 8000)


def frame_count(frames):
    return len(frames) // kt46va32.FRAME_BYTES


def big_endian(data):
    return np.frombuffer(data, "<u2").astype(">u2").tobytes()


@pytest.mark.parametrize("format_name", ["g729", "g192"])
def test_what_the_tool_encodes_reads_as_the_modules_frames(tool, speech, frames, format_name):
    wav = tool.write_wav(speech[: 3 * 8000], 8000)
    out = tool.path(f"out.{format_name}")
    tool.run("encode", "--format", format_name, wav, out)
    read, lost = kt46va32.read_bitstream(Path(out).read_bytes())
    assert read == frames
    assert lost.dtype == np.bool_ and lost.shape == (frame_count(frames),) and not lost.any()


@pytest.mark.parametrize("format_name", ["g729", "g192"])
def test_what_the_module_writes_equals_what_the_tool_writes(tool, speech, frames, format_name):
    wav = tool.write_wav(speech[: 3 * 8000], 8000)
    out = tool.path(f"out.{format_name}")
    tool.run("encode", "--format", format_name, wav, out)
    assert kt46va32.write_bitstream(frames, format=format_name) == Path(out).read_bytes()
    if format_name == "g192":
        assert kt46va32.write_bitstream(frames) == Path(out).read_bytes()


LOSS_PATTERNS = {
    "none": lambda n: np.zeros(n, bool),
    "every fifth": lambda n: np.arange(n) % 5 == 2,
    "first and last": lambda n: np.isin(np.arange(n), [0, n - 1]),
    "all": lambda n: np.ones(n, bool),
}


@pytest.mark.parametrize("pattern", LOSS_PATTERNS, ids=list(LOSS_PATTERNS))
def test_lost_frames_are_written_read_and_decoded_as_the_tool_does(tool, frames, pattern):
    lost = LOSS_PATTERNS[pattern](frame_count(frames))
    written = kt46va32.write_bitstream(frames, lost)
    read, read_lost = kt46va32.read_bitstream(written)
    np.testing.assert_array_equal(read_lost, lost)
    expected = np.frombuffer(frames, np.uint8).reshape(-1, 10).copy()
    expected[lost] = 0
    assert read == expected.tobytes()
    np.testing.assert_array_equal(tool.decode(written), kt46va32.decode(read, lost=read_lost))


def test_lost_frames_without_bits_and_big_endian_words_are_read(frames):
    lost = np.arange(frame_count(frames)) % 7 == 3
    for data in [g192(frames, lost), big_endian(g192(frames, lost)),
                 big_endian(kt46va32.write_bitstream(frames, lost))]:
        read, read_lost = kt46va32.read_bitstream(data)
        np.testing.assert_array_equal(read_lost, lost)
        assert read[10 * 4 : 10 * 5] == frames[10 * 4 : 10 * 5]


def test_a_big_endian_file_decodes_as_the_tool_decodes_it(tool, frames):
    data = big_endian(kt46va32.write_bitstream(frames))
    read, lost = kt46va32.read_bitstream(data)
    assert read == frames and not lost.any()
    np.testing.assert_array_equal(tool.decode(data), kt46va32.decode(read, lost=lost))


def test_the_format_can_be_forced(tool, speech):
    wav = Path(tool.write_wav(speech[:800], 8000)).read_bytes()
    with pytest.raises(ValueError, match="looks like an audio file") as raised:
        kt46va32.read_bitstream(wav)
    # The advice names what Python can do, not the tool's command and options.
    assert 'kt46va32.encode() (or give format="g729"' in str(raised.value)
    assert "--" not in str(raised.value) and "'kt46va " not in str(raised.value)
    cut = wav[: len(wav) // 10 * 10]
    read, lost = kt46va32.read_bitstream(cut, format="g729")
    assert read == cut and len(lost) == len(cut) // 10
    # A stream of plain frames that happens to start like a G.192 header is read as frames.
    lookalike = kt46va32.write_bitstream(b"\x21\x6b\x50\x00" + bytes(16), format="g729")
    assert kt46va32.read_bitstream(lookalike, format="g729")[0] == lookalike


def bytes_like_forms(data):
    spread = np.zeros(2 * len(data), np.uint8)
    spread[::2] = np.frombuffer(data, np.uint8)
    return [bytearray(data), memoryview(data), np.frombuffer(data, np.uint8), spread[::2]]


def test_bytes_like_data_of_any_kind_is_read_and_written(frames):
    data = kt46va32.write_bitstream(frames)
    for given in bytes_like_forms(data):
        assert kt46va32.read_bitstream(given)[0] == frames
    for given in bytes_like_forms(frames):
        assert kt46va32.write_bitstream(given) == data


@pytest.mark.parametrize("format_name, cut_bytes", [("g729", 3), ("g192", 3), ("g192", 161)])
def test_a_stream_cut_inside_a_frame_keeps_its_whole_frames_with_a_warning(
        frames, format_name, cut_bytes):
    whole = kt46va32.write_bitstream(frames, format=format_name)
    with pytest.warns(UserWarning, match="whole frames before the cut are kept"):
        read, lost = kt46va32.read_bitstream(whole[:-cut_bytes])
    kept = len(frames) // 10 - 1
    assert read == frames[: 10 * kept] and len(lost) == kept and not lost.any()


BAD_CALLS = [
    # call, exception, words the message must hold
    (lambda f: kt46va32.read_bitstream(b""), ValueError, "data: is empty: it holds no frames"),
    (lambda f: kt46va32.read_bitstream(np.zeros(4, np.uint8)[::2][:0]), ValueError, "is empty"),
    (lambda f: kt46va32.read_bitstream(bytearray()), ValueError, "data: is empty"),
    (lambda f: kt46va32.read_bitstream("out.g192"), TypeError, "got str"),
    (lambda f: kt46va32.read_bitstream(3), TypeError,
     "data: expected bytes-like data (bytes, bytearray, memoryview), got int"),
    (lambda f: kt46va32.read_bitstream(np.zeros(10, np.int16)), TypeError, "items of 2 bytes"),
    (lambda f: kt46va32.read_bitstream(b"\x01" * 9, format="g729"), ValueError,
     "holds no whole frame"),
    (lambda f: kt46va32.read_bitstream(kt46va32.write_bitstream(f)[:164] + b"\0" * 164),
     ValueError, "no G.192 sync word at byte offset 164"),
    (lambda f: kt46va32.read_bitstream(f, format="pcap"), ValueError,
     'format: expected "g729" or "g192" or None, got \'pcap\''),
    (lambda f: kt46va32.read_bitstream(f, format=192), ValueError, "got 192"),
    (lambda f: kt46va32.write_bitstream(f, format="G.192"), ValueError,
     'format: expected "g729" or "g192", got \'G.192\''),
    (lambda f: kt46va32.write_bitstream(f, format=None), ValueError, "got None"),
    (lambda f: kt46va32.write_bitstream(f[:15]), ValueError, "the last 5, from offset 10"),
    (lambda f: kt46va32.write_bitstream(f, [True]), ValueError, "one flag per frame"),
    (lambda f: kt46va32.write_bitstream(f, np.ones(frame_count(f), bool), format="g729"),
     ValueError, "plain g729 frames cannot mark a frame lost"),
]


@pytest.mark.parametrize("call, error, words", BAD_CALLS)
def test_bad_input_is_refused_with_a_message_of_its_own(frames, call, error, words):
    with pytest.raises(error) as raised:
        call(frames)
    assert words in str(raised.value)
    assert "\n" not in str(raised.value)
