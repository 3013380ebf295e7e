"""Threads, each with its own codec, give the results of one thread."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import kt46va32

THREADS = 4


def signals(speech):
    """A different signal for each thread: the speech shifted and scaled."""
    return [(np.roll(speech, 800 * k) // (k + 1)).astype(np.int16) for k in range(THREADS)]


def code_in_pieces(signal):
    codec = kt46va32.Codec()
    whole = len(signal) // 80 * 80
    frames = b"".join(codec.encode(signal[k : k + 800]) for k in range(0, whole - 799, 800))
    lost = np.arange(len(frames) // 10) % 9 == 4
    return frames, codec.decode(frames, lost)


def test_threads_with_their_own_codec_give_the_results_of_one_thread(speech):
    inputs = signals(speech)
    expected = [code_in_pieces(signal) for signal in inputs]
    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(code_in_pieces, inputs * 2))
    for (frames, decoded), (expected_frames, expected_decoded) in zip(results, expected * 2):
        assert frames == expected_frames
        np.testing.assert_array_equal(decoded, expected_decoded)


def test_whole_signal_calls_in_threads_give_the_results_of_one_thread(speech):
    inputs = [signal.astype(np.float32) / 32768 for signal in signals(speech)]

    def work(signal):
        return kt46va32.roundtrip(signal, 16000, loss=10.0, burst=True, seed=3)

    expected = [work(signal) for signal in inputs]
    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(work, inputs))
    for heard, expected_heard in zip(results, expected):
        np.testing.assert_array_equal(heard, expected_heard)

