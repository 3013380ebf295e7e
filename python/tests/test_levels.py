"""Encoder levels and concealments: chosen by name wherever the module encodes or decodes with
losses, the standard ones by default."""

import numpy as np
import pytest

import kt46va32
from test_capture import call, pcap

LEVELS = ["standard", "high", "best"]
CONCEALMENTS = ["standard", "enhanced"]


@pytest.fixture(scope="module")
def clip(speech):
    """Two seconds of speech, a whole number of frames."""
    return speech[8000 : 8000 + 16000]


@pytest.fixture(scope="module")
def frames(clip):
    return kt46va32.encode(clip, 8000)


def lost_every(count, period, first):
    return (np.arange(count) % period) == first


def decodes_on_the_reference_decoder(frames):
    """Frames of any level are standard frames: the reference decoder takes every one."""
    return len(kt46va32.Codec().decode(frames)) == len(frames) // 10 * 80


@pytest.mark.parametrize("level", LEVELS)
def test_every_whole_signal_call_and_the_codec_code_at_the_level_chosen(clip, level):
    coded = kt46va32.encode(clip, 8000, level=level)
    codec = kt46va32.Codec(level=level)
    assert codec.level == level
    assert codec.encode(clip) == coded
    assert decodes_on_the_reference_decoder(coded)
    heard = kt46va32.roundtrip(clip, 8000, level=level)
    assert heard.shape == clip.shape


def test_the_standard_level_is_the_default_and_codes_as_before(clip, frames):
    assert kt46va32.Codec().level == "standard"
    assert kt46va32.encode(clip, 8000, level="standard") == frames
    np.testing.assert_array_equal(kt46va32.roundtrip(clip, 8000, level="standard"),
                                  kt46va32.roundtrip(clip, 8000))


@pytest.mark.parametrize("concealment", CONCEALMENTS)
def test_without_losses_every_concealment_decodes_as_the_decoder(frames, concealment):
    reference = kt46va32.Codec().decode(frames)
    np.testing.assert_array_equal(kt46va32.decode(frames, concealment=concealment), reference)
    np.testing.assert_array_equal(
        kt46va32.decode(frames, lost=np.zeros(len(frames) // 10, bool), concealment=concealment),
        reference)


@pytest.mark.parametrize("rate", [8000, 16000])
@pytest.mark.parametrize("concealment", CONCEALMENTS)
def test_with_losses_the_result_stays_in_line_with_the_frames(frames, concealment, rate):
    count = len(frames) // 10
    lost = lost_every(count, 20, 7)
    decoded = kt46va32.decode(frames, rate, lost=lost, concealment=concealment)
    standard = kt46va32.decode(frames, rate, lost=lost)
    assert decoded.shape == standard.shape
    # Up to the first lost frame nothing is concealed, so every concealment gives the same, up
    # to the reach of the resampler's filter back from it (64 samples at 8000 Hz covers it).
    before = (7 * 80 - 64) * rate // 8000
    np.testing.assert_array_equal(decoded[:before], standard[:before])


def test_the_standard_concealment_is_the_default_one(frames):
    lost = lost_every(len(frames) // 10, 9, 3)
    np.testing.assert_array_equal(kt46va32.decode(frames, lost=lost, concealment="standard"),
                                  kt46va32.Codec().decode(frames, lost))


@pytest.mark.parametrize("concealment", CONCEALMENTS)
def test_a_round_trip_with_losses_stays_aligned_with_its_input(clip, concealment):
    heard = kt46va32.roundtrip(clip, 8000, loss=10.0, seed=4, concealment=concealment)
    assert heard.shape == clip.shape
    clean = kt46va32.roundtrip(clip, 8000, concealment=concealment)
    np.testing.assert_array_equal(clean, kt46va32.roundtrip(clip, 8000))


@pytest.mark.parametrize("concealment", CONCEALMENTS)
def test_a_captured_call_is_decoded_with_the_concealment_chosen(tmp_path, frames, concealment):
    packets = [frames[i:i + 10] for i in range(0, 400, 10)]
    whole = pcap(call(packets))
    lossy = pcap([packet for n, packet in enumerate(call(packets)) if n != 7])
    clean, _ = kt46va32.decode_capture(whole, concealment=concealment)
    np.testing.assert_array_equal(clean, kt46va32.decode_capture(whole)[0])
    concealed, counts = kt46va32.decode_capture(lossy, concealment=concealment)
    lost = np.zeros(40, bool)
    lost[14:16] = True
    assert counts["concealed_frames"] == 2
    np.testing.assert_array_equal(
        concealed, kt46va32.decode(b"".join(packets), lost=lost, concealment=concealment))


BAD_CHOICES = [
    # call, exception, words of the message
    (lambda s: kt46va32.encode(s, 8000, level="fast"), ValueError,
     "level: expected 'standard', 'high' or 'best', got 'fast'"),
    (lambda s: kt46va32.encode(s, 8000, level="High"), ValueError, "got 'High'"),
    (lambda s: kt46va32.encode(s, 8000, level=1), TypeError,
     "level: expected 'standard', 'high' or 'best', got int"),
    (lambda s: kt46va32.Codec(level="max"), ValueError, "level: expected 'standard'"),
    (lambda s: kt46va32.roundtrip(s, 8000, level=None), TypeError, "got NoneType"),
    (lambda s: kt46va32.roundtrip(s, 8000, concealment="better"), ValueError,
     "concealment: expected 'standard' or 'enhanced', got 'better'"),
    (lambda s: kt46va32.decode(b"", concealment=b"enhanced"), TypeError,
     "concealment: expected 'standard' or 'enhanced', got bytes"),
    (lambda s: kt46va32.decode_capture("missing.pcap", concealment="plc"), ValueError,
     "concealment: expected 'standard' or 'enhanced', got 'plc'"),
    (lambda s: kt46va32.encode(s, 8000, "high"), TypeError, "positional argument"),
]


@pytest.mark.parametrize("call, error, words", BAD_CHOICES)
def test_an_unknown_choice_is_refused_naming_the_accepted_ones(clip, call, error, words):
    with pytest.raises(error) as raised:
        call(clip)
    assert words in str(raised.value)
