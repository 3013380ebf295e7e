"""Whole signals: encode, decode and roundtrip at any rate, compared with the kt46va tool."""

import re
from pathlib import Path

import numpy as np
import pytest
import soundfile

import kt46va32

# Rates the resampler is exercised at: down, up and by an uneven ratio.
RATES = [8000, 11025, 16000, 44100, 48000]
DTYPES = [np.int16, np.float32, np.float64]


def as_dtype(samples, dtype):
    """int16 samples as the given dtype; floats on the -1..1 scale."""
    if dtype == np.int16:
        return samples.copy()
    return (samples / 32768.0).astype(dtype)


@pytest.fixture(scope="module")
def short_speech(speech):
    """Four seconds of speech, ending inside a frame."""
    return speech[: 4 * 8000 + 37]


@pytest.fixture(scope="module")
def speech_at(short_speech):
    """The speech at another rate, as int16, resampled once by the module itself."""
    cache = {}

    def at(rate):
        if rate not in cache:
            frames = kt46va32.encode(short_speech, 8000)
            cache[rate] = kt46va32.decode(frames, rate)
        return cache[rate]

    return at


@pytest.mark.parametrize("rate", RATES)
def test_encode_equals_the_tool_at_any_rate(tool, speech_at, rate):
    signal = speech_at(rate)
    assert kt46va32.encode(signal, rate) == tool.encode(tool.write_wav(signal, rate))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_float_signals_are_coded_on_the_16_bit_scale(short_speech, dtype):
    expected = kt46va32.encode(short_speech, 8000)
    assert kt46va32.encode(as_dtype(short_speech, dtype), 8000) == expected


def test_floats_beyond_full_scale_are_limited(short_speech):
    loud = short_speech.astype(np.float64) / 32768.0 * 8.0
    limited = np.clip(short_speech.astype(np.int32) * 8, -32768, 32767).astype(np.int16)
    assert kt46va32.encode(loud, 8000) == kt46va32.encode(limited, 8000)


@pytest.mark.parametrize("rate", RATES)
def test_decode_equals_the_tool_at_any_rate(tool, short_speech, rate):
    frames = kt46va32.encode(short_speech, 8000)
    decoded = kt46va32.decode(frames, rate)
    assert decoded.dtype == np.int16
    np.testing.assert_array_equal(decoded, tool.decode(frames, "--rate", str(rate)))


def test_decode_with_lost_frames_equals_the_codec(short_speech):
    frames = kt46va32.encode(short_speech, 8000)
    lost = np.arange(len(frames) // 10) % 4 == 1
    np.testing.assert_array_equal(
        kt46va32.decode(frames, lost=lost), kt46va32.Codec().decode(frames, lost)
    )


ROUNDTRIP_CHANNELS = [
    # loss (percent), burst, seed
    (0.0, False, 1),
    (5.0, False, 7),
    (5.0, True, 7),
    (30.0, False, 123456789),
    (30.0, True, 2**64 - 1),
    (100.0, False, 0),
]


@pytest.mark.parametrize("loss, burst, seed", ROUNDTRIP_CHANNELS)
def test_roundtrip_equals_the_tool_with_the_same_channel(tool, short_speech, loss, burst, seed):
    options = ["--loss", str(loss), "--seed", str(seed)] + (["--burst"] if burst else [])
    expected = tool.roundtrip(tool.write_raw(short_speech), *options)
    heard = kt46va32.roundtrip(short_speech, 8000, loss=loss, burst=burst, seed=seed)
    np.testing.assert_array_equal(heard, expected)


@pytest.mark.parametrize("rate", RATES[1:])
def test_roundtrip_at_another_rate_follows_the_tool(tool, speech_at, rate):
    signal = speech_at(rate)
    expected = tool.roundtrip(tool.write_wav(signal, rate), "--rate", str(rate))
    heard = kt46va32.roundtrip(signal, rate)
    assert heard.shape == signal.shape
    # The tool gives as many samples as the input has at 8000 Hz, resampled; the module gives
    # exactly as many as the input. Where both have samples they are the same.
    common = min(len(expected), len(heard))
    assert abs(len(expected) - len(heard)) <= rate // 8000 + 1
    np.testing.assert_array_equal(heard[:common], expected[:common])


def test_roundtrip_is_aligned_with_the_input(speech_at):
    signal = speech_at(16000).astype(np.float64)
    heard = kt46va32.roundtrip(signal, 16000).astype(np.float64)
    # The codec delay is 80 samples at 16000 Hz; what is left is the phase of the codec's
    # filters, a sample or two.
    lags = range(-100, 101)
    correlation = [np.dot(signal[200:-200], np.roll(heard, lag)[200:-200]) for lag in lags]
    assert abs(lags[int(np.argmax(correlation))]) <= 4


@pytest.mark.parametrize("rate", [8000, 16000, 44100])
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("channels", [None, 1, 3])
def test_roundtrip_keeps_shape_dtype_and_rate(speech_at, rate, dtype, channels):
    mono = as_dtype(speech_at(rate)[rate : rate * 3 // 2 + 11], dtype)
    signal = mono if channels is None else np.stack([mono] * channels, axis=1)
    heard = kt46va32.roundtrip(signal, rate)
    assert heard.shape == signal.shape and heard.dtype == signal.dtype
    # Speech at the right rate comes back close to the input, not silence or noise.
    flat = heard.reshape(len(heard), -1)[:, 0].astype(np.float64)
    assert np.corrcoef(flat, mono.astype(np.float64))[0, 1] > 0.6


def test_float_roundtrip_at_8000_is_the_int16_roundtrip_scaled(short_speech):
    heard = kt46va32.roundtrip(short_speech, 8000, loss=10.0, seed=3)
    heard_float = kt46va32.roundtrip(as_dtype(short_speech, np.float32), 8000, loss=10.0, seed=3)
    np.testing.assert_array_equal(heard_float, (heard / 32768.0).astype(np.float32))


def test_each_channel_is_coded_separately_through_the_same_channel(short_speech):
    quiet = (short_speech // 4).astype(np.int16)
    stereo = np.stack([short_speech, quiet], axis=1)
    heard = kt46va32.roundtrip(stereo, 8000, loss=20.0, burst=True, seed=11)
    for column, mono in enumerate([short_speech, quiet]):
        expected = kt46va32.roundtrip(mono, 8000, loss=20.0, burst=True, seed=11)
        np.testing.assert_array_equal(heard[:, column], expected)


def test_a_channel_strided_from_a_bigger_array_is_coded_as_its_values(short_speech):
    stereo = np.stack([short_speech, short_speech[::-1]], axis=1)
    np.testing.assert_array_equal(
        kt46va32.roundtrip(stereo[:, 1], 8000), kt46va32.roundtrip(short_speech[::-1].copy(), 8000)
    )


@pytest.mark.parametrize("burst", [False, True])
def test_the_same_seed_repeats_the_loss_pattern(short_speech, burst):
    first = kt46va32.roundtrip(short_speech, 8000, loss=15.0, burst=burst, seed=42)
    again = kt46va32.roundtrip(short_speech, 8000, loss=15.0, burst=burst, seed=42)
    other = kt46va32.roundtrip(short_speech, 8000, loss=15.0, burst=burst, seed=43)
    np.testing.assert_array_equal(first, again)
    assert not np.array_equal(first, other)


def test_without_a_seed_each_call_loses_other_frames(short_speech):
    first = kt46va32.roundtrip(short_speech, 8000, loss=50.0)
    second = kt46va32.roundtrip(short_speech, 8000, loss=50.0)
    assert not np.array_equal(first, second)


def test_numpy_integers_serve_as_seed_and_rate(short_speech):
    expected = kt46va32.roundtrip(short_speech, 8000, loss=10.0, seed=9)
    heard = kt46va32.roundtrip(short_speech, np.int64(8000), loss=10.0, seed=np.uint64(9))
    np.testing.assert_array_equal(heard, expected)


@pytest.mark.parametrize("length", [0, 1, 39, 40, 41, 80, 121])
def test_short_signals_keep_their_length(short_speech, length):
    heard = kt46va32.roundtrip(short_speech[:length], 8000)
    assert heard.shape == (length,)
    assert len(kt46va32.encode(short_speech[:length], 8000)) == 10 * -(-length // 80)


def readme_example():
    """The Python example of the README, as it is written there."""
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.DOTALL)
    examples = [block for block in blocks if "soundfile.read" in block]
    assert len(examples) == 1, "the README has one example that reads a file with soundfile"
    return examples[0]


def test_the_readme_example_codes_a_file_with_loss(tmp_path, monkeypatch, speech_at):
    mono = speech_at(16000) / 32768.0
    stereo = np.stack([mono, mono[::-1]], axis=1)
    soundfile.write(tmp_path / "speech.wav", stereo, 16000)
    monkeypatch.chdir(tmp_path)
    exec(readme_example(), {})

    heard, rate = soundfile.read(tmp_path / "speech-g729.wav")
    written, _ = soundfile.read(tmp_path / "speech.wav")
    assert rate == 16000 and heard.shape == stereo.shape
    expected = kt46va32.roundtrip(written, 16000, loss=5.0, seed=1)
    # The example writes 16-bit samples, so what it heard is rounded to them.
    np.testing.assert_allclose(heard, expected, atol=2 / 32768)
    assert not np.array_equal(expected, kt46va32.roundtrip(written, 16000, seed=1))


@pytest.mark.parametrize("dtype", ["i2", "f4", "f8"])
def test_big_endian_samples_are_coded_as_their_values(short_speech, dtype):
    native = as_dtype(short_speech, np.dtype(dtype).type)
    swapped = native.astype(">" + dtype)
    assert kt46va32.encode(swapped, 16000) == kt46va32.encode(native, 16000)
    stereo = np.stack([swapped, swapped[::-1]], axis=1)
    heard = kt46va32.roundtrip(stereo, 8000, loss=10.0, seed=5)
    assert heard.dtype == native.dtype and heard.dtype.isnative
    np.testing.assert_array_equal(heard[:, 1], kt46va32.roundtrip(native[::-1], 8000, loss=10.0, seed=5))
    if dtype == "i2":
        whole = native[: len(native) // 80 * 80]
        assert kt46va32.Codec().encode(whole.astype(">i2")) == kt46va32.Codec().encode(whole)


def test_an_array_of_channels_by_samples_is_coded_through_its_transpose(short_speech):
    channels_first = np.stack([short_speech, short_speech // 2])
    heard = kt46va32.roundtrip(channels_first.T, 8000)
    np.testing.assert_array_equal(heard[:, 1], kt46va32.roundtrip(short_speech // 2, 8000))


def test_frames_that_lie_apart_in_memory_are_decoded_as_their_bytes(short_speech):
    frames = kt46va32.encode(short_speech, 8000)
    interleaved = np.zeros(2 * len(frames), np.uint8)
    interleaved[::2] = np.frombuffer(frames, np.uint8)
    expected = kt46va32.decode(frames)
    for strided in [interleaved[::2], memoryview(interleaved.tobytes())[::2]]:
        np.testing.assert_array_equal(kt46va32.decode(strided), expected)
        np.testing.assert_array_equal(kt46va32.Codec().decode(strided), expected)
    np.testing.assert_array_equal(
        kt46va32.decode(interleaved[::2], 16000), kt46va32.decode(frames, 16000)
    )


def test_float_results_at_a_resampled_rate_may_pass_full_scale():
    """As the docstring says: float results are not limited, and resampling overshoots."""
    rate = 44100
    square = np.where(np.arange(rate) // 50 % 2 == 0, 1.0, -1.0).astype(np.float32)
    heard = kt46va32.roundtrip(square, rate)
    assert heard.max() > 1.0 or heard.min() < -1.0
    assert -1.5 < heard.min() and heard.max() < 1.5
    limited = kt46va32.roundtrip((square * 32767).astype(np.int16), rate)
    assert limited.max() <= 32767 and limited.min() >= -32768


# One rule for every whole-signal call: what soundfile, NumPy and plain Python give.
def stereo(samples):
    """Two different channels of speech."""
    return np.stack([samples, (samples // 3).astype(samples.dtype)], 1)


SIGNAL_FORMS = [
    # name, signal from int16 speech, soundfile subtype the tool reads the same samples from
    ("mono", lambda s: s, "PCM_16"),
    ("mono as (n, 1)", lambda s: s[:, None], "PCM_16"),
    ("stereo", stereo, "PCM_16"),
    ("int32", lambda s: s.astype(np.int32) * 65536, "PCM_32"),
    ("int32 stereo", lambda s: stereo(s).astype(np.int32) * 65536, "PCM_32"),
    ("float32 stereo", lambda s: (stereo(s) / 32768.0).astype(np.float32), "FLOAT"),
    ("list of ints", lambda s: s.tolist(), "PCM_16"),
    ("tuple of floats", lambda s: tuple((s / 32768.0).tolist()), "DOUBLE"),
]


@pytest.mark.parametrize("name, form, subtype", SIGNAL_FORMS, ids=[f[0] for f in SIGNAL_FORMS])
@pytest.mark.parametrize("rate", [8000, 16000])
def test_encode_takes_every_form_and_mixes_down_as_the_tool(tool, speech_at, name, form,
                                                            subtype, rate):
    signal = form(speech_at(rate))
    path = tool.path("in.wav")
    samples = np.asarray(signal)
    soundfile.write(path, samples.astype(np.int16) if samples.dtype == np.int64 else samples, rate,
                    subtype=subtype)
    assert kt46va32.encode(signal, rate) == tool.encode(path)


@pytest.mark.parametrize("name, form, subtype", SIGNAL_FORMS, ids=[f[0] for f in SIGNAL_FORMS])
def test_roundtrip_takes_every_form_and_keeps_its_channels(short_speech, name, form, subtype):
    signal = form(short_speech)
    heard = kt46va32.roundtrip(signal, 8000)
    array = np.asarray(signal)
    assert heard.shape == array.shape
    expected_dtype = np.int16 if array.dtype.kind == "i" and array.dtype != np.int32 else (
        np.float64 if array.dtype == np.float64 else array.dtype)
    assert heard.dtype == expected_dtype
    first = heard if heard.ndim == 1 else heard[:, 0]
    reference = kt46va32.roundtrip(short_speech, 8000)
    scale = {np.dtype(np.int16): 1, np.dtype(np.int32): 65536}.get(heard.dtype)
    if scale is not None:
        np.testing.assert_array_equal(first, reference.astype(heard.dtype) * scale)
    else:
        np.testing.assert_allclose(first * 32768.0, reference, atol=0.5)


EMPTY_CALLS = [
    # Whole-signal coding maps empty to empty.
    ("encode, int16", lambda: kt46va32.encode(np.zeros(0, np.int16), 8000), b""),
    ("encode, stereo at 44100 Hz", lambda: kt46va32.encode(np.zeros((0, 2)), 44100), b""),
    ("encode, list", lambda: kt46va32.encode([], 16000), b""),
    ("Codec.encode", lambda: kt46va32.Codec().encode(np.zeros(0, np.int16)), b""),
    ("decode", lambda: kt46va32.decode(b""), np.zeros(0, np.int16)),
    ("decode at 16000 Hz", lambda: kt46va32.decode(b"", 16000, concealment="enhanced"),
     np.zeros(0, np.int16)),
    ("roundtrip, list", lambda: kt46va32.roundtrip([], 8000), np.zeros(0)),
    ("roundtrip, int32 stereo", lambda: kt46va32.roundtrip(np.zeros((0, 2), np.int32), 8000),
     np.zeros((0, 2), np.int32)),
]


@pytest.mark.parametrize("name, call, expected", EMPTY_CALLS, ids=[c[0] for c in EMPTY_CALLS])
def test_whole_signal_calls_map_empty_to_empty(name, call, expected):
    result = call()
    if isinstance(expected, bytes):
        assert result == expected
    else:
        assert result.shape == expected.shape and result.dtype == expected.dtype
