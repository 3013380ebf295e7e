"""Codec: frame by frame coding of a stream, compared with the kt46va tool."""

import re
from pathlib import Path

import numpy as np
import pytest

import kt46va32
from conftest import g192

FRAMES = 200


@pytest.fixture(scope="module")
def stream(speech):
    """Whole frames of real speech."""
    return speech[: FRAMES * 80]


def loss_mask(frames, every):
    mask = np.zeros(frames, dtype=bool)
    mask[every // 2 :: every] = True
    return mask


def test_frames_and_samples_equal_the_tool(tool, stream):
    frames = kt46va32.Codec().encode(stream)
    assert isinstance(frames, bytes)
    assert frames == tool.encode(tool.write_raw(stream), "--raw")

    decoded = kt46va32.Codec().decode(frames)
    assert decoded.dtype == np.int16 and decoded.shape == stream.shape
    np.testing.assert_array_equal(decoded, tool.decode(frames, "--format", "g729"))


@pytest.mark.parametrize("every", [2, 7, 50])
def test_lost_frames_are_concealed_as_by_the_tool(tool, stream, every):
    frames = kt46va32.Codec().encode(stream)
    lost = loss_mask(FRAMES, every)
    decoded = kt46va32.Codec().decode(frames, lost=lost)
    np.testing.assert_array_equal(decoded, tool.decode(g192(frames, lost), "--format", "g192"))


def test_bytes_of_lost_frames_are_not_read(stream):
    frames = bytearray(kt46va32.Codec().encode(stream))
    lost = loss_mask(FRAMES, 3)
    expected = kt46va32.Codec().decode(frames, lost)
    for index in np.flatnonzero(lost):
        frames[10 * index : 10 * index + 10] = bytes(range(10))
    np.testing.assert_array_equal(kt46va32.Codec().decode(frames, lost), expected)


@pytest.mark.parametrize("frames", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8)])
def test_decode_takes_any_bytes_like_frames(stream, frames):
    coded = kt46va32.Codec().encode(stream)
    expected = kt46va32.Codec().decode(coded)
    np.testing.assert_array_equal(kt46va32.Codec().decode(frames(coded)), expected)


@pytest.mark.parametrize("piece_frames", [[1], [3, 1, 7], [13], [FRAMES - 1, 1], [0, 5]])
def test_coding_in_pieces_equals_coding_at_once(stream, piece_frames):
    lost = loss_mask(FRAMES, 5)
    whole_frames = kt46va32.Codec().encode(stream)
    whole_speech = kt46va32.Codec().decode(whole_frames, lost)

    encoder, decoder = kt46va32.Codec(), kt46va32.Codec()
    frames, speech = [], []
    start = 0
    while start < FRAMES:
        for count in piece_frames:
            end = min(start + count, FRAMES)
            frames.append(encoder.encode(stream[80 * start : 80 * end]))
            speech.append(decoder.decode(frames[-1], lost[start:end]))
            start = end
    assert b"".join(frames) == whole_frames
    np.testing.assert_array_equal(np.concatenate(speech), whole_speech)


def test_conceal_equals_decoding_frames_marked_lost(stream):
    frames = kt46va32.Codec().encode(stream)
    lost = np.zeros(FRAMES, dtype=bool)
    lost[40:46] = True
    expected = kt46va32.Codec().decode(frames, lost)

    codec = kt46va32.Codec()
    pieces = [codec.decode(frames[:400]), codec.conceal(), codec.conceal(5), codec.conceal(0)]
    pieces.append(codec.decode(frames[460:]))
    assert [len(piece) for piece in pieces[1:4]] == [80, 400, 0]
    np.testing.assert_array_equal(np.concatenate(pieces), expected)


def test_one_codec_encodes_and_decodes_independently(stream):
    codec = kt46va32.Codec()
    frames = []
    speech = []
    for k in range(0, FRAMES, 10):
        frames.append(codec.encode(stream[80 * k : 80 * (k + 10)]))
        speech.append(codec.decode(frames[-1]))
    whole = kt46va32.Codec().encode(stream)
    assert b"".join(frames) == whole
    np.testing.assert_array_equal(np.concatenate(speech), kt46va32.Codec().decode(whole))


def test_reset_encoder_starts_the_encoder_again_and_leaves_the_decoder(stream):
    half = FRAMES // 2 * 80
    frames = kt46va32.Codec().encode(stream)
    codec = kt46va32.Codec()
    codec.encode(stream[:half])
    first = codec.decode(frames[:1000])
    codec.reset_encoder()
    assert codec.encode(stream[half:]) == kt46va32.Codec().encode(stream[half:])
    rest = codec.decode(frames[1000:])
    np.testing.assert_array_equal(np.concatenate([first, rest]), kt46va32.Codec().decode(frames))


def test_reset_decoder_starts_the_decoder_again_and_leaves_the_encoder(stream):
    half = FRAMES // 2 * 80
    frames = kt46va32.Codec().encode(stream)
    codec = kt46va32.Codec()
    first = codec.encode(stream[:half])
    codec.decode(frames[:1000])
    codec.reset_decoder()
    np.testing.assert_array_equal(
        codec.decode(frames[1000:]), kt46va32.Codec().decode(frames[1000:])
    )
    assert first + codec.encode(stream[half:]) == frames


def test_strided_samples_are_coded_as_their_values(stream):
    interleaved = np.repeat(stream, 2)
    assert kt46va32.Codec().encode(interleaved[::2]) == kt46va32.Codec().encode(stream)


def test_empty_input_gives_empty_output():
    codec = kt46va32.Codec()
    assert codec.encode(np.zeros(0, np.int16)) == b""
    assert codec.decode(b"").shape == (0,)


def test_the_package_tells_its_version():
    cmake = Path(__file__).parents[2] / "CMakeLists.txt"
    version = re.search(r"project\(kt46va32 VERSION ([0-9.]+)", cmake.read_text()).group(1)
    assert kt46va32.__version__ == version


def test_a_closed_codec_refuses_every_call_and_closes_again_quietly():
    codec = kt46va32.Codec(level="high")
    frames = codec.encode(np.zeros(160, np.int16))
    codec.close()
    calls = [lambda: codec.encode(np.zeros(80, np.int16)), lambda: codec.decode(frames),
             lambda: codec.conceal(), codec.reset_encoder, codec.reset_decoder,
             lambda: codec.level]
    for call in calls:
        with pytest.raises(ValueError, match="this Codec is closed"):
            call()
    codec.close()


def test_a_codec_is_a_context_manager_that_closes_it():
    with kt46va32.Codec() as codec:
        frames = codec.encode(np.zeros(160, np.int16))
    assert len(frames) == 20
    with pytest.raises(ValueError, match="closed"):
        codec.decode(frames)
    with pytest.raises(ZeroDivisionError):
        with kt46va32.Codec() as failing:
            1 / 0
    with pytest.raises(ValueError, match="closed"):
        failing.conceal()
