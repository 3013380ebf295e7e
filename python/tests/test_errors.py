"""Bad input: each gets TypeError or ValueError saying what was expected, and changes nothing."""

import numpy as np
import pytest

import kt46va32

SPEECH = (np.sin(np.arange(800) * 0.3) * 8000).astype(np.int16)
FRAMES = kt46va32.Codec().encode(SPEECH)
FLOATS = SPEECH / 32768.0


def with_nan(signal, index):
    signal = signal.copy()
    signal[index] = np.nan
    return signal


CODEC_CASES = [
    # call on a Codec, exception, words the message must hold
    (lambda c: c.encode(SPEECH.astype(np.float32)), TypeError, "expected int16 samples, got float32"),
    (lambda c: c.encode(SPEECH.astype(">i2")), TypeError, "expected int16 samples"),
    (lambda c: c.encode(list(SPEECH)), TypeError, "expected a NumPy array, got list"),
    (lambda c: c.encode(SPEECH.reshape(80, 10)), ValueError, "expected a 1-D array"),
    (lambda c: c.encode(np.array(3, np.int16)), ValueError, "got an array of 0 dimensions"),
    (lambda c: c.encode(SPEECH[:170]), ValueError, "multiple of 80 samples"),
    (lambda c: c.encode(SPEECH[:170]), ValueError, "the last 10, from offset 160"),
    (lambda c: c.decode(FRAMES[:25]), ValueError, "multiple of 10 bytes"),
    (lambda c: c.decode(FRAMES[:25]), ValueError, "the last 5, from offset 20"),
    (lambda c: c.decode("abcdefghij"), TypeError, "expected bytes-like data"),
    (lambda c: c.decode(SPEECH), TypeError, "expected contiguous single bytes"),
    (lambda c: c.decode(FRAMES, lost=[True] * 3), ValueError, "one flag per frame, shape (10,)"),
    (lambda c: c.decode(FRAMES, lost=np.zeros((10, 1), bool)), ValueError, "shape (10, 1)"),
    (lambda c: c.decode(FRAMES, lost=np.zeros(10, int)), TypeError, "boolean mask"),
    (lambda c: c.conceal(-1), ValueError, "count of 0 or more"),
    (lambda c: c.conceal(2**60), ValueError, "expected at most 115292150460684697 frames"),
    (lambda c: c.conceal(2**50), MemoryError, ""),
]


@pytest.mark.parametrize("call, error, words", CODEC_CASES)
def test_bad_input_to_a_codec_is_refused_and_leaves_it_usable(call, error, words):
    codec = kt46va32.Codec()
    first = codec.encode(SPEECH[:400]), codec.decode(FRAMES[:50])
    with pytest.raises(error) as raised:
        call(codec)
    assert words in str(raised.value)
    second = codec.encode(SPEECH[400:]), codec.decode(FRAMES[50:])
    assert first[0] + second[0] == FRAMES
    np.testing.assert_array_equal(
        np.concatenate([first[1], second[1]]), kt46va32.Codec().decode(FRAMES)
    )


SIGNAL_CASES = [
    # call, exception, words the message must hold
    (lambda: kt46va32.encode(SPEECH.astype(np.int32), 8000), TypeError,
     "expected int16, float32 or float64 samples, got int32"),
    (lambda: kt46va32.encode(SPEECH.tolist(), 8000), TypeError, "expected a NumPy array"),
    (lambda: kt46va32.encode(np.stack([SPEECH, SPEECH], 1), 8000), ValueError,
     "expected a 1-D array (mono)"),
    (lambda: kt46va32.encode(SPEECH, 0), ValueError, "samples per second, got 0"),
    (lambda: kt46va32.encode(SPEECH, -8000), ValueError, "samples per second, got -8000"),
    (lambda: kt46va32.encode(SPEECH, float("nan")), ValueError, "samples per second, got nan"),
    (lambda: kt46va32.encode(SPEECH, 10**9), ValueError, "1000 to 768000"),
    (lambda: kt46va32.encode(SPEECH, "8000"), TypeError, "sample_rate: expected a number"),
    (lambda: kt46va32.encode(with_nan(FLOATS, 123), 8000), ValueError,
     "NaN or infinity at sample 123"),
    (lambda: kt46va32.encode(with_nan(FLOATS.astype(np.float32), 5), 16000), ValueError,
     "NaN or infinity at sample 5"),
    (lambda: kt46va32.decode(FRAMES[:9]), ValueError, "the last 9, from offset 0"),
    (lambda: kt46va32.decode(FRAMES, 0), ValueError, "samples per second, got 0"),
    (lambda: kt46va32.decode(FRAMES, lost=[False]), ValueError, "one flag per frame"),
    (lambda: kt46va32.roundtrip(SPEECH.reshape(8, 10, 10), 8000), ValueError,
     "a 2-D array (samples x channels), got an array of 3 dimensions, shape (8, 10, 10)"),
    (lambda: kt46va32.roundtrip(SPEECH.astype(np.uint8), 8000), TypeError, "got uint8"),
    (lambda: kt46va32.roundtrip(SPEECH, -1), ValueError, "samples per second, got -1"),
    (lambda: kt46va32.roundtrip(with_nan(np.stack([FLOATS, FLOATS], 1), (7, 1)), 8000),
     ValueError, "NaN or infinity at sample 7 of channel 1"),
    (lambda: kt46va32.roundtrip(np.full(800, np.inf), 8000), ValueError, "at sample 0"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss=-1.0), ValueError, "from 0 to 100, got -1.0"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss=100.5), ValueError, "from 0 to 100"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss=float("nan")), ValueError, "from 0 to 100"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, seed=-1), ValueError, "0 to 2**64 - 1, got -1"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, seed=2**64), ValueError, "0 to 2**64 - 1"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, seed=1.5), TypeError, "seed: expected None or an integer"),
]


@pytest.mark.parametrize("call, error, words", SIGNAL_CASES)
def test_bad_input_to_whole_signal_coding_is_refused(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)
