#!/usr/bin/python3
"""Peak memory of a corpus worker coding one long file, against the length of the file.

Each case runs in a process of its own, as a worker is one: it writes a file of speech (the test
clip, repeated) of the given length, rate, channels and format, resets the kernel's record of the
process's peak resident memory, codes the file with kt46va32.corpus.code_file (what a worker
runs for each file) and reads the peak again. The corpus tool reads and writes files in blocks,
so the growth should not depend on the length of the file; before, a worker held the whole file
and its result (about twice the file, plus 64 MiB).

Usage: /usr/bin/python3 bench/python_corpus_memory.py [BUILD_DIR] [--minutes M ...]
BUILD_DIR (default build) holds the built module in BUILD_DIR/python.
"""

import argparse
import sys
import tempfile
from pathlib import Path

from peak_memory import run_case

SOURCE = Path(__file__).resolve().parent.parent
CLIP = SOURCE / "tests" / "data" / "speech" / "dev-en-000.wav"
# Growth allowed for any length: the blocks, the codec, the resamplers and libsndfile's buffers.
ALLOWED_MIB = 64.0
CASES = [
    # target, sample rate, channels, format, subtype
    ("roundtrip", 16000, 1, "WAV", "PCM_16"),
    ("roundtrip", 44100, 2, "FLAC", "PCM_16"),
    ("roundtrip", 48000, 1, "WAV", "PCM_24"),
    ("g192", 16000, 1, "WAV", "PCM_16"),
]

CHILD = r"""
import json, sys
from pathlib import Path
import numpy as np, soundfile
sys.path.insert(0, sys.argv[1])
import kt46va32
from kt46va32 import corpus
to, rate, channels = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
format, subtype = sys.argv[5], sys.argv[6]
minutes, folder = float(sys.argv[7]), Path(sys.argv[9])
clip, clip_rate = soundfile.read(sys.argv[8], dtype="int16")
if rate != clip_rate:
    clip = kt46va32.decode(kt46va32.encode(clip, clip_rate), rate)
block = np.stack([np.roll(clip, 97 * c) for c in range(channels)], axis=1)
(folder / "in").mkdir()
count = int(minutes * 60 * rate)
path = folder / "in" / "long"
with soundfile.SoundFile(path, "w", rate, channels, subtype, format=format) as out:
    for start in range(0, count, len(block)):
        out.write(block[: count - start])
del clip, block

options = corpus.Options(to=to, loss=5.0 if to != "g729" else 0.0, seed=1)
result, growth = peak_growth(
    lambda: corpus.code_file(str(folder / "in"), str(folder / "out"), "long", options))
assert result.status == "coded", result.reason
print(json.dumps({"file": (folder / "in" / "long").stat().st_size,
                  "growth": growth}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", type=Path)
    parser.add_argument("--minutes", type=float, nargs="+", default=[10.0, 60.0])
    options = parser.parse_args()
    python = str(options.build.resolve() / "python")
    print("growth of a worker's peak resident memory while it codes one file")
    worst = 0.0
    for to, rate, channels, format_name, subtype in CASES:
        for minutes in options.minutes:
            with tempfile.TemporaryDirectory() as folder:
                measured = run_case(CHILD, [python, to, rate, channels, format_name, subtype,
                                            minutes, CLIP, folder])
            growth = measured["growth"] / 2**20
            worst = max(worst, growth)
            layout = f"{format_name} {subtype} {rate} Hz"
            layout += f" x{channels}" if channels > 1 else ""
            print(f"  {to:9} {layout:26} {minutes:5g} min, file {measured['file'] / 2**20:7.1f} "
                  f"MiB: growth {growth:6.1f} MiB")
    verdict = "within" if worst <= ALLOWED_MIB else "NOT within"
    print(f"largest growth: {worst:.1f} MiB, {verdict} {ALLOWED_MIB:g} MiB for any length")
    return 0 if worst <= ALLOWED_MIB else 1


if __name__ == "__main__":
    sys.exit(main())
