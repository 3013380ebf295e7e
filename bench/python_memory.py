#!/usr/bin/python3
"""Peak memory of the Python module's whole-signal calls, against the size of their input.

Each case runs in a process of its own: it builds an hour of speech (the test clip, repeated),
resets the kernel's record of the process's peak resident memory, makes one call and reads the
peak again. The growth, over the memory the process held with its input in place, includes the
call's result. The module's goal is a growth of at most three times the input.

Usage: /usr/bin/python3 bench/python_memory.py [BUILD_DIR] [--minutes M]
BUILD_DIR (default build) holds the built module in BUILD_DIR/python.
"""

import argparse
import sys
from pathlib import Path

from peak_memory import run_case

SOURCE = Path(__file__).resolve().parent.parent
CLIP = SOURCE / "tests" / "data" / "speech" / "dev-en-000.wav"
ALLOWED_RATIO = 3.0
CASES = [
    # name, dtype, sample rate, channels
    ("roundtrip", "int16", 8000, 1),
    ("roundtrip", "float32", 16000, 1),
    ("roundtrip", "int16", 44100, 2),
    ("roundtrip", "float64", 8000, 1),
    ("encode", "int16", 8000, 1),
    ("encode", "float32", 16000, 1),
    ("decode", "frames", 8000, 1),
    ("decode", "frames", 16000, 1),
]

CHILD = r"""
import json, sys
import numpy as np, soundfile
sys.path.insert(0, sys.argv[1])
import kt46va32
call_name, dtype, rate, channels, minutes = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
clip, clip_rate = soundfile.read(sys.argv[7], dtype="int16")
if rate != clip_rate:
    clip = kt46va32.decode(kt46va32.encode(clip, clip_rate), rate)
count = int(minutes * 60 * rate)
mono = np.tile(clip, -(-count // len(clip)))[:count]
if dtype == "frames":
    signal = kt46va32.encode(mono, rate)
    size = len(signal)
else:
    signal = mono if dtype == "int16" else (mono / 32768.0).astype(dtype)
    if channels > 1:
        signal = np.stack([signal] + [np.roll(signal, k) for k in range(1, channels)], axis=1)
    size = signal.nbytes
del mono, clip

def call():
    if call_name == "roundtrip":
        return kt46va32.roundtrip(signal, rate, loss=5.0, seed=1)
    if call_name == "encode":
        return kt46va32.encode(signal, rate)
    return kt46va32.decode(signal, rate)

result, growth = peak_growth(call)
print(json.dumps({"input": size, "growth": growth,
                  "result": result.nbytes if hasattr(result, "nbytes") else len(result)}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", type=Path)
    parser.add_argument("--minutes", type=float, default=60.0)
    options = parser.parse_args()
    python = str(options.build.resolve() / "python")
    print(f"{options.minutes:g} minutes of speech; growth of the peak resident memory during one call")
    worst = 0.0
    for call, dtype, rate, channels in CASES:
        measured = run_case(CHILD, [python, call, dtype, rate, channels, options.minutes, CLIP])
        ratio = measured["growth"] / measured["input"]
        # Decoding makes more than it is given; its growth is measured against its result.
        basis = "input" if call != "decode" else "result"
        against = measured["growth"] / measured[basis]
        if call != "decode":
            worst = max(worst, ratio)
        layout = f"{dtype} {rate} Hz" + (f" x{channels}" if channels > 1 else "")
        print(f"  {call:9} {layout:20} input {measured['input'] / 2**20:8.1f} MiB, "
              f"growth {measured['growth'] / 2**20:8.1f} MiB = {against:5.2f} x the {basis}")
    verdict = "within" if worst <= ALLOWED_RATIO else "NOT within"
    print(f"largest growth of roundtrip and encode: {worst:.2f} x the input, {verdict} {ALLOWED_RATIO:g}")
    return 0 if worst <= ALLOWED_RATIO else 1


if __name__ == "__main__":
    sys.exit(main())
