"""The codec's own message lines reach Python as CodecWarning, never standard output, which
may carry a program's audio."""

import subprocess
import sys
import warnings

import numpy as np
import pytest

import kt46va32
from test_capture import call, pcap

# Frames whose lowest line spectral frequency lies below its bound: the decoder says so in each.
WARNING_FRAMES = bytes([0x00, 0x88] + [0] * 8) * 5

DECODING_CALLS = [
    ("decode", lambda: kt46va32.decode(WARNING_FRAMES)),
    ("decode at 16000 Hz", lambda: kt46va32.decode(WARNING_FRAMES, 16000)),
    ("decode, enhanced", lambda: kt46va32.decode(WARNING_FRAMES, lost=[False] * 5,
                                                 concealment="enhanced")),
    ("Codec.decode", lambda: kt46va32.Codec().decode(WARNING_FRAMES)),
]


@pytest.mark.parametrize("name, decode", DECODING_CALLS, ids=[name for name, _ in DECODING_CALLS])
def test_each_kind_of_line_is_one_warning_with_its_count(name, decode):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        decode()
    texts = [str(warning.message) for warning in caught]
    assert all(warning.category is kt46va32.CodecWarning for warning in caught), texts
    assert len(texts) == 1 and "'warning LSP Low'" in texts[0], texts
    assert texts[0].endswith(" times") or texts[0].endswith(" once"), texts
    # The warning points at the caller's line, here in this file.
    assert caught[0].filename == __file__


def test_a_decoded_capture_warns_too(tmp_path):
    frames = [WARNING_FRAMES[:10]] * 6
    path = tmp_path / "call.pcap"
    path.write_bytes(pcap(call(frames)))
    with pytest.warns(kt46va32.CodecWarning, match="LSP Low"):
        samples, _ = kt46va32.decode_capture(path)
    assert len(samples) == 480


def test_the_warning_is_a_user_warning_that_filters_select():
    assert issubclass(kt46va32.CodecWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error", kt46va32.CodecWarning)
        with pytest.raises(kt46va32.CodecWarning):
            kt46va32.decode(WARNING_FRAMES)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", category=kt46va32.CodecWarning)
        np.testing.assert_array_equal(kt46va32.decode(WARNING_FRAMES),
                                      kt46va32.Codec().decode(WARNING_FRAMES))
    assert caught == []


def test_audio_written_to_standard_output_holds_only_the_samples(tmp_path):
    program = ("import sys, kt46va32\n"
               f"frames = {WARNING_FRAMES!r}\n"
               "sys.stdout.buffer.write(kt46va32.decode(frames).tobytes())\n")
    out = tmp_path / "out.raw"
    with open(out, "wb") as stdout:
        result = subprocess.run([sys.executable, "-c", program], stdout=stdout,
                                stderr=subprocess.PIPE, timeout=60)
    assert result.returncode == 0, result.stderr
    expected = kt46va32.Codec().decode(WARNING_FRAMES)
    assert out.read_bytes() == expected.astype("<i2").tobytes()
    assert b"CodecWarning" in result.stderr and b"LSP Low" in result.stderr
