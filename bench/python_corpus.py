#!/usr/bin/python3
"""Wall time of the corpus tool with 1, 2, 4 and 8 workers over a few hundred recordings.

Builds a tree of recordings in a temporary folder from the speech of /work/shared/speech (or
SPEECH_DIR): each recording at 8000, 16000 and 44100 Hz, cut at several offsets, in nested
folders. Then codes the whole tree with kt46va32.corpus.run on a Dask LocalCluster of each
number of workers, with 5 % bursty losses, timed with and without the cluster's start, and checks that every
run gives the same files.

Usage: /usr/bin/python3 bench/python_corpus.py [BUILD_DIR] [--speech DIR] [--files N]
"""

import argparse
import hashlib
import os
import sys
import tempfile
import time
from pathlib import Path

import soundfile

WORKERS = [1, 2, 4, 8]
RATES = [8000, 16000, 44100]


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", type=Path)
    parser.add_argument("--speech", default="/work/shared/speech", type=Path)
    parser.add_argument("--files", type=int, default=360)
    return parser.parse_args()


def make_tree(folder: Path, speech_dir: Path, count: int, kt46va32) -> float:
    recordings = sorted(speech_dir.glob("*.wav"))
    clips = [soundfile.read(path, dtype="int16")[0] for path in recordings]
    seconds = 0.0
    for index in range(count):
        clip = clips[index % len(clips)]
        rate = RATES[index // len(clips) % len(RATES)]
        start = (index * 997) % (len(clip) // 4)
        cut = clip[start : start + 6 * 8000]
        signal = cut if rate == 8000 else kt46va32.decode(kt46va32.encode(cut, 8000), rate)
        path = folder / f"speaker{index % 7}" / f"session{index % 3}" / f"{index:04d}.wav"
        path.parent.mkdir(parents=True, exist_ok=True)
        soundfile.write(path, signal, rate, subtype="PCM_16")
        seconds += len(signal) / rate
    return seconds


def digest(folder: Path) -> str:
    total = hashlib.sha256()
    for path in sorted(folder.rglob("*.wav")):
        total.update(path.relative_to(folder).as_posix().encode())
        total.update(path.read_bytes())
    return total.hexdigest()


def main():
    options = arguments()
    sys.path.insert(0, str(options.build.resolve() / "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(options.build.resolve() / "python"), os.environ.get("PYTHONPATH", "")]
    )
    import kt46va32
    from kt46va32 import corpus

    with tempfile.TemporaryDirectory() as scratch:
        tree = Path(scratch) / "in"
        audio = make_tree(tree, options.speech, options.files, kt46va32)
        print(f"{options.files} files, {audio / 3600:.2f} h of speech at {RATES} Hz, "
              f"5 % bursty losses, {os.cpu_count()} processors")
        digests = set()
        single = None
        import logging

        import distributed

        for workers in WORKERS:
            out = Path(scratch) / f"out-{workers}"
            start = time.perf_counter()
            cluster = distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                silence_logs=logging.ERROR,
            )
            with distributed.Client(cluster) as client:
                started = time.perf_counter()
                summary = corpus.run(tree, out, client, loss=5.0, burst=True, seed=1, notice=None)
                coded = time.perf_counter()
            cluster.close()
            assert summary.coded == options.files and not summary.failures
            wall, work = coded - start, coded - started
            single = single or work
            digests.add(digest(out))
            print(f"  {workers} workers: {wall:6.2f} s with the cluster's start, {work:6.2f} s "
                  f"coding: {options.files / work:6.1f} files/s, {audio / work:5.0f}x real time, "
                  f"speed-up {single / work:4.2f}")
        print("every run gave the same files" if len(digests) == 1 else "RUNS DIFFER")
        return 0 if len(digests) == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
