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
    (lambda c: c.encode(SPEECH.astype(">f4")), TypeError, "expected int16 samples, got float32"),
    (lambda c: c.encode(list(SPEECH)), TypeError, "expected a NumPy array, got list"),
    (lambda c: c.encode(SPEECH.reshape(80, 10)), ValueError, "expected a 1-D array"),
    (lambda c: c.encode(np.array(3, np.int16)), ValueError, "got an array of 0 dimensions"),
    (lambda c: c.encode(SPEECH[:170]), ValueError, "multiple of 80 samples"),
    (lambda c: c.encode(SPEECH[:170]), ValueError, "the last 10, from offset 160"),
    (lambda c: c.decode(FRAMES[:25]), ValueError, "multiple of 10 bytes"),
    (lambda c: c.decode(FRAMES[:25]), ValueError, "the last 5, from offset 20"),
    (lambda c: c.decode("abcdefghij"), TypeError, "expected bytes-like data"),
    (lambda c: c.decode(SPEECH), TypeError, "expected single bytes, got items of 2 bytes"),
    (lambda c: c.decode(np.frombuffer(FRAMES, np.uint8).reshape(10, 10)), ValueError,
     "expected a 1-D sequence of bytes, got 2 dimensions"),
    (lambda c: c.decode(FRAMES, lost=[True] * 3), ValueError, "one flag per frame, shape (10,)"),
    (lambda c: c.decode(FRAMES, lost=np.zeros((10, 1), bool)), ValueError, "shape (10, 1)"),
    (lambda c: c.decode(FRAMES, lost=np.zeros(10, int)), TypeError, "boolean mask"),
    (lambda c: c.conceal(-1), ValueError, "count of 0 or more"),
    (lambda c: c.conceal(1.5), TypeError, "frames: expected an integer count, got float"),
    (lambda c: c.conceal("2"), TypeError, "frames: expected an integer count, got str"),
    (lambda c: c.conceal(True), TypeError, "frames: expected an integer count, got bool"),
    (lambda c: c.conceal(2**70), ValueError, "frames: expected a count that fits an index"),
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
    (lambda: kt46va32.encode(SPEECH.astype(np.int64), 8000), TypeError,
     "expected int16, int32, float32 or float64 samples, got int64"),
    (lambda: kt46va32.encode("speech", 8000), TypeError,
     "expected a NumPy array, a list or a tuple of samples, got str"),
    (lambda: kt46va32.encode([0, 40000, -5], 8000), ValueError,
     "16-bit sample values, -32768 to 32767; got values from -5 to 40000"),
    (lambda: kt46va32.roundtrip(["a", "b"], 8000), TypeError, "expected a list of numbers"),
    (lambda: kt46va32.encode([True, False], 8000), TypeError, "got one of bool values"),
    (lambda: kt46va32.encode(SPEECH.reshape(8, 10, 10), 8000), ValueError,
     "expected a 1-D array (mono) or a 2-D array (samples x channels)"),
    (lambda: kt46va32.encode(np.zeros((2, 8000), np.int16), 8000), ValueError, "signal.T"),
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
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss="5"), TypeError,
     "loss: expected a percentage of lost frames, got str"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss=None), TypeError, "loss: expected a percentage"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss=True), TypeError, "got bool"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, loss=5, burst="no"), TypeError,
     "burst: expected True or False, got str"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, burst=1), TypeError, "burst: expected True or False"),
    (lambda: kt46va32.roundtrip(SPEECH, True), TypeError, "sample_rate: expected a number"),
    (lambda: kt46va32.decode(FRAMES, "8000"), TypeError, "sample_rate: expected a number"),
]

# Arrays of channels x samples, as torchaudio and librosa.load(mono=False) give them.
TRANSPOSED = [
    np.zeros((1, 8000), np.float32),
    np.zeros((2, 8000), np.int16),
    np.zeros((2, 3)),
    np.zeros((257, 8000), np.float32),
]


@pytest.mark.parametrize("signal", TRANSPOSED, ids=[str(s.shape) for s in TRANSPOSED])
def test_an_array_of_channels_by_samples_is_refused_with_the_remedy(signal):
    with pytest.raises(ValueError) as raised:
        kt46va32.roundtrip(signal, 8000)
    message = str(raised.value)
    samples, channels = signal.shape
    assert f"got shape ({samples}, {channels})" in message
    assert f"{channels} channels of {samples} samples" in message and "signal.T" in message


@pytest.mark.parametrize("shape", [(8000, 256), (3, 3), (0, 2), (1, 1)])
def test_arrays_of_samples_by_channels_up_to_the_limit_are_coded(shape):
    signal = (np.sin(np.arange(shape[0]))[:, None] * np.arange(shape[1]) * 100).astype(np.int16)
    heard = kt46va32.roundtrip(signal, 8000)
    assert heard.shape == shape
    if shape[0] == 8000:
        np.testing.assert_array_equal(heard[:, 255], kt46va32.roundtrip(signal[:, 255], 8000))


def test_no_wrong_argument_gets_the_binding_layers_dump():
    """Every argument is checked by the module, whose messages are one line."""
    calls = [call for call, _, _ in SIGNAL_CASES]
    calls += [lambda call=call: call(kt46va32.Codec()) for call, _, _ in CODEC_CASES[:-1]]
    for call in calls:
        with pytest.raises((TypeError, ValueError)) as raised:
            call()
        assert "incompatible function arguments" not in str(raised.value)
        assert "\n" not in str(raised.value)



@pytest.mark.parametrize("call, error, words", SIGNAL_CASES)
def test_bad_input_to_whole_signal_coding_is_refused(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


ARGUMENT_SLIPS = [
    # call, words of Python's own message
    (lambda: kt46va32.roundtrip(SPEECH), "missing 1 required positional argument: 'sample_rate'"),
    (lambda: kt46va32.roundtrip(SPEECH, 8000, los=5), "unexpected keyword argument 'los'"),
    (lambda: kt46va32.encode(SPEECH, 8000, 1), "takes 2 positional arguments but 3 were given"),
    (lambda: kt46va32.decode(), "missing 1 required positional argument: 'frames'"),
    (lambda: kt46va32.read_bitstream(FRAMES, "g729", 1), "positional arguments but 3 were given"),
    (lambda: kt46va32.write_bitstream(FRAMES, fmt="g729"), "unexpected keyword argument 'fmt'"),
    (lambda: kt46va32.Codec().conceal(1, 2), "positional arguments but 3 were given"),
    (lambda: kt46va32.Codec().decode(frame=FRAMES), "unexpected keyword argument 'frame'"),
]


@pytest.mark.parametrize("call, words", ARGUMENT_SLIPS)
def test_a_missing_or_unknown_argument_gets_one_line_without_the_arguments(call, words):
    with pytest.raises(TypeError) as raised:
        call()
    assert words in str(raised.value) and "\n" not in str(raised.value)


def test_keyword_arguments_reach_the_compiled_calls():
    codec = kt46va32.Codec()
    frames = codec.encode(samples=SPEECH)
    np.testing.assert_array_equal(
        codec.decode(frames=frames, lost=None), kt46va32.decode(frames=frames, sample_rate=8000)
    )
    heard = kt46va32.roundtrip(signal=SPEECH, sample_rate=8000, loss=10.0, burst=True, seed=2)
    np.testing.assert_array_equal(heard, kt46va32.roundtrip(SPEECH, 8000, 10.0, True, 2))
    assert kt46va32.read_bitstream(data=kt46va32.write_bitstream(frames=frames, format="g729"),
                                   format="g729")[0] == frames
