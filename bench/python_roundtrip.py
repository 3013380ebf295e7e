#!/usr/bin/python3
"""Speed of the Python module's roundtrip against the C library doing the same work.

Passes a few minutes of real speech (the test clip, repeated) through kt46va32.roundtrip and
through roundtrip_reference, which drives the C interface directly, and checks that both hear
the same samples. Then runs the roundtrip in 1 and in 4 threads, each with its own signal, to
show that the module releases the interpreter lock. Every time is the shortest of several runs,
taken in turns so that a busy machine slows both sides alike.

Usage: /usr/bin/python3 bench/python_roundtrip.py [BUILD_DIR] [--minutes M] [--runs N]
BUILD_DIR (default build-bench) is configured with -DKT46VA_BUILD_BENCHMARKS=ON.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import soundfile

SOURCE = Path(__file__).resolve().parent.parent
CLIP = SOURCE / "tests" / "data" / "speech" / "dev-en-000.wav"
THREADS = 4
# The module's roundtrip may take at most this many times the C library's time.
ALLOWED_RATIO = 1.2


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build-bench", type=Path)
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=5)
    return parser.parse_args()


def speech(minutes):
    clip, rate = soundfile.read(CLIP, dtype="int16")
    assert rate == 8000
    repeats = int(np.ceil(minutes * 60 * rate / len(clip)))
    return np.tile(clip, repeats)[: int(minutes * 60 * rate)]


def seconds(work):
    """Wall time of one call of work."""
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def in_threads(work, signals):
    with ThreadPoolExecutor(len(signals)) as pool:
        list(pool.map(work, signals))


def main():
    options = arguments()
    build = options.build.resolve()
    sys.path.insert(0, str(build / "python"))
    import kt46va32

    reference = build / "bench" / "roundtrip_reference"
    if not reference.exists():
        sys.exit(f"{reference} is missing: configure {build} with -DKT46VA_BUILD_BENCHMARKS=ON")

    signal = speech(options.minutes)
    signals = [np.roll(signal, 8000 * k) for k in range(THREADS)]
    with tempfile.TemporaryDirectory() as folder:
        samples = os.path.join(folder, "speech.raw")
        heard_by_c = os.path.join(folder, "heard.raw")
        signal.astype("<i2").tofile(samples)

        def c_library(threads):
            command = [str(reference), samples, str(threads), "1", heard_by_c]
            return float(subprocess.run(command, check=True, capture_output=True).stdout)

        def module(one=signal):
            return kt46va32.roundtrip(one, 8000)

        heard = module()
        c_library(1)
        if not np.array_equal(heard, np.fromfile(heard_by_c, "<i2")):
            sys.exit("the module and the C library heard different samples")

        times = {"module": [], "c": [], "module 4": [], "c 4": [], "lossy": []}
        for _ in range(options.runs):
            times["module"].append(seconds(module))
            times["c"].append(c_library(1))
            times["module 4"].append(seconds(lambda: in_threads(module, signals)))
            times["c 4"].append(c_library(THREADS))
            times["lossy"].append(
                seconds(lambda: kt46va32.roundtrip(signal, 8000, loss=5.0, burst=True, seed=1))
            )
    best = {name: min(values) for name, values in times.items()}

    audio = options.minutes * 60
    ratio = best["module"] / best["c"]
    print(f"{options.minutes:g} minutes of speech at 8000 Hz, best of {options.runs} runs, "
          f"{os.cpu_count()} processors")
    print(f"  C library roundtrip          {best['c']:7.3f} s  ({audio / best['c']:5.0f}x real time)")
    print(f"  module roundtrip             {best['module']:7.3f} s  ({audio / best['module']:5.0f}x"
          f" real time), {ratio:.3f} times the C library: "
          f"{'within' if ratio <= ALLOWED_RATIO else 'NOT within'} {ALLOWED_RATIO}")
    print(f"  module roundtrip, 5 % bursts {best['lossy']:7.3f} s")
    print(f"  {THREADS} threads, one signal each:")
    for name in ["module", "c"]:
        single, many = best[name], best[f"{name} 4"]
        label = "module" if name == "module" else "C library"
        print(f"    {label:10} {many:7.3f} s, speed-up over 1 thread "
              f"{THREADS * single / many:4.2f}")
    return 0 if ratio <= ALLOWED_RATIO else 1


if __name__ == "__main__":
    sys.exit(main())
