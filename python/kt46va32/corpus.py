"""Telephone-channel simulation of a whole corpus: every recording of a folder tree through G.729.

    python3 -m kt46va32.corpus [options] IN OUT

codes every audio file under IN (every file that the soundfile module reads, by its name) to
the same relative path under OUT. By default each file makes a round trip through G.729 Annex
A and keeps its sample rate, channels, format and subtype; ``--to g729`` or ``--to g192``
writes the coded frames instead, mixed down to mono as ``kt46va encode`` does, to the file's
name with ``.g729`` or ``.g192`` added. ``--loss``, ``--burst`` and ``--seed`` are those of
``kt46va roundtrip``: each file's loss pattern depends only on the seed and the file's path
relative to IN, so the results do not depend on the workers or their order.

The files are coded on a Dask cluster: a LocalCluster of ``--workers`` processes, or an
existing one at ``--scheduler ADDRESS`` (whose workers see IN and OUT at the same paths).
Without Dask, a pool of processes does the work. Each output is written to a temporary file
beside it and renamed into place, so a file under OUT is always complete, and a run that is
stopped and started again skips what it has done. A file that cannot be coded is named, with
the reason, in the summary and in the summary file, and the run goes on. The exit status is 0
when every file was coded (or was already), 1 when some failed, 2 for a command line that
cannot be parsed, and 130 after Ctrl-C (143 after SIGTERM, which stops the run as cleanly).

run() does the same from Python and returns the Summary.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import hashlib
import json
import os
import signal
import sys
import time
import uuid
from pathlib import Path
from typing import Callable, Iterable, Optional, TextIO

import numpy as np

# Names the soundfile module reads, by their extension.
AUDIO_EXTENSIONS = frozenset(
    ".wav .wave .flac .ogg .oga .opus .mp3 .aif .aiff .aifc .au .snd .caf .w64 .rf64 .voc "
    ".sd2 .ircam .sf .nist .sph .paf .pvf .xi .htk .svx .8svx .mat4 .mat5 .mpc .avr .wve".split()
)
# What coding gives: a round trip as audio of the same kind, or the coded frames.
TARGETS = ("roundtrip", "g729", "g192")
# Temporary outputs end in this until they are complete and renamed.
PART_SUFFIX = ".kt46va-part"
SUMMARY_NAME = "kt46va-corpus-summary.json"
# Tasks kept in flight per worker: enough that no worker waits, few enough that a corpus of a
# million files does not become a million futures at once.
TASKS_PER_WORKER = 16

# Subtypes read as int16 (16 bits or fewer, so int16 holds them exactly), as float32, or as
# float64 (every other, such as 24- and 32-bit integers).
INT16_SUBTYPES = frozenset(
    "PCM_16 PCM_S8 PCM_U8 ULAW ALAW IMA_ADPCM MS_ADPCM GSM610 VOX_ADPCM G721_32 G723_24 "
    "G723_40 DWVW_12 DWVW_16 NMS_ADPCM_16 NMS_ADPCM_24 NMS_ADPCM_32".split()
)
FLOAT32_SUBTYPES = frozenset("FLOAT VORBIS OPUS MPEG_LAYER_I MPEG_LAYER_II MPEG_LAYER_III".split())
# Subtypes that store floats as they are; all others take at most full scale.
FLOAT_SUBTYPES = frozenset(("FLOAT", "DOUBLE"))


@dataclasses.dataclass(frozen=True)
class Options:
    """How every file of a run is coded."""

    to: str = "roundtrip"
    loss: float = 0.0
    burst: bool = False
    seed: int = 0

    def check(self) -> None:
        if self.to not in TARGETS:
            raise ValueError(f"to: expected one of {', '.join(TARGETS)}, got {self.to!r}")
        if not 0.0 <= self.loss <= 100.0:
            raise ValueError(f"loss: expected a percentage from 0 to 100, got {self.loss}")
        if not 0 <= self.seed < 2**64:
            raise ValueError(f"seed: expected an integer from 0 to 2**64 - 1, got {self.seed}")
        if self.to == "g729" and self.loss > 0.0:
            raise ValueError(
                "loss: plain g729 frames cannot mark a frame lost; use --to g192 for coded "
                "frames with losses"
            )


@dataclasses.dataclass(frozen=True)
class FileResult:
    """What became of one file: status is "coded", "skipped" (done before) or "failed"."""

    path: str
    status: str
    audio_seconds: float = 0.0
    reason: str = ""


@dataclasses.dataclass
class Summary:
    """The outcome of a run. failures lists (path, reason) of each file that failed."""

    input_dir: str
    output_dir: str
    options: Options
    workers: str
    total: int = 0
    coded: int = 0
    skipped: int = 0
    failures: list = dataclasses.field(default_factory=list)
    audio_seconds: float = 0.0
    wall_seconds: float = 0.0
    interrupted: bool = False
    summary_file: Optional[str] = None

    @property
    def done(self) -> int:
        """Files with a result: coded, skipped or failed."""
        return self.coded + self.skipped + len(self.failures)

    @property
    def succeeded(self) -> bool:
        """Every file is coded, now or before."""
        return not self.failures and not self.interrupted

    def add(self, result: FileResult) -> None:
        if result.status == "coded":
            self.coded += 1
            self.audio_seconds += result.audio_seconds
        elif result.status == "skipped":
            self.skipped += 1
        else:
            self.failures.append((result.path, result.reason))

    def as_dict(self) -> dict:
        return {
            "input": self.input_dir,
            "output": self.output_dir,
            "options": dataclasses.asdict(self.options),
            "workers": self.workers,
            "files": self.total,
            "coded": self.coded,
            "skipped": self.skipped,
            "failed": len(self.failures),
            "interrupted": self.interrupted,
            "audio_hours": self.audio_seconds / 3600.0,
            "wall_seconds": self.wall_seconds,
            "failures": [{"path": path, "reason": reason} for path, reason in self.failures],
        }

    def text(self) -> str:
        """The closing lines: counts, speed, and each failure with its reason."""
        speed = self.audio_seconds / self.wall_seconds if self.wall_seconds > 0 else 0.0
        lines = [
            f"{self.total} files: {self.coded} coded, {self.skipped} done before, "
            f"{len(self.failures)} failed{', interrupted' if self.interrupted else ''}; "
            f"{self.audio_seconds / 3600.0:.2f} h of audio in {_duration(self.wall_seconds)} "
            f"({speed:.0f}x real time) on {self.workers}"
        ]
        lines += [f"failed: {path}: {reason}" for path, reason in self.failures]
        if self.summary_file:
            lines.append(f"summary: {self.summary_file}")
        return "\n".join(lines)


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


def file_seed(seed: int, relative: str) -> int:
    """The loss seed of one file: from the run's seed and the file's path relative to IN."""
    digest = hashlib.blake2b(f"{seed}\0{relative}".encode(), digest_size=8).digest()
    return int.from_bytes(digest, "little")


def output_path(out_dir: Path, relative: str, to: str) -> Path:
    path = out_dir / relative
    return path if to == "roundtrip" else path.with_name(path.name + "." + to)


def find_audio_files(in_dir: Path, out_dir: Path) -> list:
    """Relative paths (with '/') of the audio files under in_dir, sorted, leaving out out_dir."""
    found = []
    skip = out_dir.resolve()
    for folder, folders, files in os.walk(in_dir):
        if Path(folder).resolve() == skip:
            folders[:] = []
            continue
        folders.sort()
        for name in sorted(files):
            if Path(name).suffix.lower() in AUDIO_EXTENSIONS:
                found.append((Path(folder) / name).relative_to(in_dir).as_posix())
    return found


def _read_dtype(subtype: str) -> str:
    if subtype in INT16_SUBTYPES:
        return "int16"
    return "float32" if subtype in FLOAT32_SUBTYPES else "float64"


def _mono(signal: np.ndarray) -> np.ndarray:
    """The mean of the channels, added in channel order, as 'kt46va encode' mixes them."""
    if signal.ndim == 1:
        return signal
    # On the scale -1 to 1, where the tool adds them.
    scale = 32768.0 if signal.dtype == np.int16 else 1.0
    total = signal[:, 0] / scale
    for channel in range(1, signal.shape[1]):
        total += signal[:, channel] / scale
    return total / signal.shape[1]


def _write_through_temporary(path: Path, write: Callable[[Path], None]) -> None:
    """Writes a file beside path and renames it into place, so path is never partial."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.{uuid.uuid4().hex[:8]}{PART_SUFFIX}")
    try:
        write(temporary)
        os.replace(temporary, path)
    finally:
        if temporary.exists():
            temporary.unlink()


def _one_line(error: BaseException) -> str:
    # soundfile's errors repeat the path, which the summary gives anyway.
    text = getattr(error, "error_string", None) or str(error)
    text = " ".join(text.split()) or type(error).__name__
    known = isinstance(error, (OSError, ValueError)) or hasattr(error, "error_string")
    return text if known else f"{type(error).__name__}: {text}"


def code_file(in_dir: str, out_dir: str, relative: str, options: Options) -> FileResult:
    """Codes one file; what goes wrong is returned as the reason of a failure, not raised."""
    import soundfile

    import kt46va32
    from kt46va32 import _codec

    source = Path(in_dir) / relative
    target = output_path(Path(out_dir), relative, options.to)
    step = "cannot read it"
    try:
        info = soundfile.info(str(source))
        signal, rate = soundfile.read(str(source), dtype=_read_dtype(info.subtype))
        if len(signal) == 0:
            return FileResult(relative, "failed", reason="holds no audio samples")
        step = "cannot code it"
        seed = file_seed(options.seed, relative)
        if options.to == "roundtrip":
            heard = kt46va32.roundtrip(
                signal, rate, loss=options.loss, burst=options.burst, seed=seed
            )
            if heard.dtype != np.int16 and info.subtype not in FLOAT_SUBTYPES:
                # Resampled floats may pass full scale, which integer formats cannot hold.
                heard = np.clip(heard, -1.0, 1.0)

            def write(path: Path) -> None:
                soundfile.write(str(path), heard, rate, subtype=info.subtype,
                                format=info.format, endian=info.endian)
        else:
            frames = kt46va32.encode(_mono(signal), rate)
            count = len(frames) // kt46va32.FRAME_BYTES
            lost = _codec._lost_frames(count, options.loss, options.burst, seed)
            # A frame lost in the channel carries no bits to the receiver.
            arrived = np.frombuffer(frames, np.uint8).reshape(count, -1).copy()
            arrived[lost] = 0
            coded = kt46va32.write_bitstream(arrived.tobytes(), lost, format=options.to)

            def write(path: Path) -> None:
                path.write_bytes(coded)

        step = "cannot write its output"
        _write_through_temporary(target, write)
        return FileResult(relative, "coded", audio_seconds=len(signal) / rate)
    except Exception as error:  # noqa: BLE001 (every failure is reported, and the run goes on)
        return FileResult(relative, "failed", reason=f"{step}: {_one_line(error)}")


def _result_of(future, relative: str) -> FileResult:
    """The result of the file's task; a worker that died fails its file, not the run."""
    try:
        return future.result()
    except Exception as error:  # noqa: BLE001
        return FileResult(relative, "failed", reason=f"its worker failed: {_one_line(error)}")


class _ProcessPool:
    """The fallback without Dask: concurrent.futures processes."""

    def __init__(self, workers: int):
        self.pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers)
        self.workers = workers
        self.name = f"a pool of {workers} processes"

    def submit(self, *arguments):
        return self.pool.submit(code_file, *arguments)

    def wait(self, pending):
        done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
        return done

    def close(self) -> None:
        self.pool.shutdown(wait=True, cancel_futures=True)


class _Dask:
    """A Dask client: of a LocalCluster started here, of a scheduler, or the caller's own."""

    def __init__(self, client, cluster=None):
        self.client = client
        self.cluster = cluster
        count = len(client.scheduler_info().get("workers", {}))
        self.workers = max(count, 1)
        where = "a Dask LocalCluster" if cluster is not None else "a Dask cluster"
        self.name = f"{where} of {count} workers"

    def submit(self, *arguments):
        return self.client.submit(code_file, *arguments, pure=False)

    def wait(self, pending):
        from distributed import wait

        return wait(list(pending), return_when="FIRST_COMPLETED").done

    def close(self) -> None:
        if self.cluster is not None:
            self.client.close()
            self.cluster.close()


def _start_engine(workers: Optional[int], scheduler: Optional[str], client,
                  notice: Optional[TextIO]):
    if client is not None:
        return _Dask(client)
    count = workers or os.cpu_count() or 1
    try:
        import distributed
    except ImportError:
        if scheduler:
            raise RuntimeError(
                "--scheduler needs Dask (on Debian: apt-get install python3-distributed)"
            ) from None
        if notice is not None:
            print(f"kt46va32.corpus: Dask is not installed (python3-distributed); running on "
                  f"a pool of {count} processes", file=notice)
        return _ProcessPool(count)
    if scheduler:
        return _Dask(distributed.Client(scheduler))
    import logging

    # The dashboard on a free port, so that several runs and notebooks do not contend for one.
    cluster = distributed.LocalCluster(
        n_workers=count, threads_per_worker=1, processes=True, dashboard_address=":0",
        silence_logs=logging.ERROR,
    )
    if notice is not None:
        print(f"kt46va32.corpus: Dask dashboard at {cluster.dashboard_link}", file=notice)
    return _Dask(distributed.Client(cluster), cluster)


class Progress:
    """A one-line progress bar on a terminal: files, hours of audio, speed and time left."""

    def __init__(self, total: int, stream: Optional[TextIO], done_before: int = 0):
        self.total = total
        self.stream = stream
        # Files skipped as done take no time, so the time left follows the others only.
        self.done_before = done_before
        self.start = time.monotonic()
        self.shown = 0.0

    def update(self, summary: Summary, done: int, final: bool = False) -> None:
        if self.stream is None:
            return
        now = time.monotonic()
        if not final and now - self.shown < 0.2:
            return
        self.shown = now
        elapsed = now - self.start
        share = done / self.total if self.total else 1.0
        width = 24
        bar = "#" * int(share * width) + "-" * (width - int(share * width))
        speed = summary.audio_seconds / elapsed if elapsed > 0 else 0.0
        worked = done - self.done_before
        left = elapsed / worked * (self.total - done) if worked > 0 else 0.0
        text = (f"\r[{bar}] {done}/{self.total} files, {summary.audio_seconds / 3600:.2f} h, "
                f"{speed:.0f}x real time, {_duration(left)} left ")
        self.stream.write(text + ("\n" if final else ""))
        self.stream.flush()


def _remove_parts(out_dir: Path) -> None:
    """Temporary outputs left by a run that was stopped before it could remove them."""
    for folder, _, files in os.walk(out_dir):
        for name in files:
            if name.endswith(PART_SUFFIX):
                (Path(folder) / name).unlink(missing_ok=True)


def run(
    in_dir,
    out_dir,
    client=None,
    *,
    to: str = "roundtrip",
    loss: float = 0.0,
    burst: bool = False,
    seed: int = 0,
    workers: Optional[int] = None,
    scheduler: Optional[str] = None,
    summary_file=None,
    progress: Optional[TextIO] = None,
    notice: Optional[TextIO] = sys.stderr,
) -> Summary:
    """Codes every audio file under in_dir to the same relative path under out_dir.

    client: a dask.distributed Client to run on; None starts a LocalCluster of workers
        processes (default: the processors), or connects to scheduler (an address); without
        Dask, a process pool does the work and a one-line notice goes to notice.
    to: "roundtrip" (audio as the far end hears it, in the file's own rate, channels,
        format and subtype), or "g729" / "g192" (the coded frames, to NAME.g729 / NAME.g192).
    loss, burst, seed: the channel, as in 'kt46va roundtrip'; the seed of each file is drawn
        from seed and the file's relative path.
    summary_file: where the summary goes as JSON (default out_dir/kt46va-corpus-summary.json).
    progress: a stream for the progress bar, or None for none.
    notice: where the notice of the fallback goes, or None.
    Returns the Summary. Outputs that exist are skipped: they are complete, as each is
    written to a temporary file and renamed.
    """
    options = Options(to=to, loss=float(loss), burst=bool(burst), seed=int(seed))
    options.check()
    source, target = Path(in_dir), Path(out_dir)
    if not source.is_dir():
        raise ValueError(f"{source}: is not a folder")
    if source.resolve().is_relative_to(target.resolve()):
        raise ValueError(
            f"{target}: holds the input folder {source}; the outputs could replace inputs"
        )
    target.mkdir(parents=True, exist_ok=True)
    summary_path = Path(summary_file) if summary_file else target / SUMMARY_NAME
    relatives = find_audio_files(source, target)
    _remove_parts(target)

    start = time.monotonic()
    summary = Summary(str(source), str(target), options, "no workers", total=len(relatives))
    todo = []
    for relative in relatives:
        if output_path(target, relative, options.to).exists():
            summary.add(FileResult(relative, "skipped"))
        else:
            todo.append(relative)
    bar = Progress(len(relatives), progress, done_before=summary.skipped)
    engine = _start_engine(workers, scheduler, client, notice) if todo else None
    try:
        if engine is not None:
            summary.workers = engine.name
            _code_all(engine, source, target, todo, options, summary, bar)
    except KeyboardInterrupt:
        summary.interrupted = True
        raise
    finally:
        if engine is not None:
            engine.close()
        _remove_parts(target)
        summary.wall_seconds = time.monotonic() - start
        bar.update(summary, summary.done, final=True)
        _write_through_temporary(
            summary_path, lambda path: path.write_text(json.dumps(summary.as_dict(), indent=1))
        )
        summary.summary_file = str(summary_path)
    return summary


def _code_all(engine, source: Path, target: Path, relatives: Iterable[str], options: Options,
              summary: Summary, bar: Progress) -> None:
    pending = {}
    limit = engine.workers * TASKS_PER_WORKER

    def finish(futures) -> None:
        for future in futures:
            summary.add(_result_of(future, pending.pop(future)))
        bar.update(summary, summary.done)

    for relative in relatives:
        pending[engine.submit(str(source), str(target), relative, options)] = relative
        if len(pending) >= limit:
            finish(engine.wait(pending))
    while pending:
        finish(engine.wait(pending))


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m kt46va32.corpus",
        description="Codes every audio file under IN through G.729 Annex A to the same "
        "relative path under OUT.",
        epilog="Exit status: 0 when every file is coded (now or by an earlier run), 1 when "
        "some failed, 2 for a bad command line, 130 after Ctrl-C, 143 after SIGTERM.",
    )
    parser.add_argument("input", metavar="IN", help="folder of recordings (searched in depth)")
    parser.add_argument("output", metavar="OUT", help="folder for the results")
    parser.add_argument("--to", choices=TARGETS, default="roundtrip",
                        help="roundtrip: audio as the far end hears it, in the format of its "
                        "file (default); g729, g192: the coded frames, to NAME.g729, NAME.g192")
    parser.add_argument("--loss", type=float, default=0.0, metavar="PCT",
                        help="lose PCT percent of the frames (0 to 100)")
    parser.add_argument("--burst", action="store_true",
                        help="with --loss, lose frames in bursts (mean burst 3 frames)")
    parser.add_argument("--seed", type=int, default=0, metavar="N",
                        help="seed of the loss patterns; each file's pattern comes from it and "
                        "the file's relative path (default 0)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the processors)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://host:8786)")
    parser.add_argument("--summary", metavar="FILE",
                        help=f"where the JSON summary goes (default OUT/{SUMMARY_NAME})")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar and no summary lines")
    options = parser.parse_args(argv)
    if options.workers is not None and options.workers < 1:
        parser.error("--workers: expected 1 or more")
    if options.workers is not None and options.scheduler:
        parser.error("--workers and --scheduler exclude each other")
    return options


class _Stopped(KeyboardInterrupt):
    """SIGTERM, taken as Ctrl-C is, so that the run stops as cleanly."""

    def __init__(self, number: int):
        super().__init__(number)
        self.number = number


def _stop(number, _frame):
    raise _Stopped(number)


def main(argv=None) -> int:
    options = _arguments(argv)
    signal.signal(signal.SIGTERM, _stop)
    try:
        summary = run(
            options.input, options.output, to=options.to, loss=options.loss,
            burst=options.burst, seed=options.seed, workers=options.workers,
            scheduler=options.scheduler, summary_file=options.summary,
            progress=None if options.quiet or not sys.stderr.isatty() else sys.stderr,
            notice=None if options.quiet else sys.stderr,
        )
    except KeyboardInterrupt as stopped:
        print("kt46va32.corpus: interrupted; run again to code the rest", file=sys.stderr)
        return 128 + getattr(stopped, "number", signal.SIGINT)
    except (ValueError, OSError, RuntimeError) as error:
        print(f"kt46va32.corpus: {_one_line(error)}", file=sys.stderr)
        return 1
    if not options.quiet:
        print(summary.text(), file=sys.stderr)
    return 0 if summary.succeeded else 1


if __name__ == "__main__":
    # Run as the package's module, so that the workers find code_file by its name.
    from kt46va32 import corpus

    sys.exit(corpus.main())
