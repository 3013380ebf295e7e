"""Telephone-channel simulation of a whole corpus: every recording of a folder tree through G.729.

    python3 -m kt46va32.corpus [options] IN OUT

codes every audio file under IN (every file that the soundfile module reads, by its name; or
the files that --files-from names) to the same relative path under OUT. By default each file
makes a round trip through G.729 Annex A and keeps its sample rate, channels, format and
subtype; ``--to g729`` or ``--to g192`` writes the coded frames instead, mixed down to mono as
``kt46va encode`` does, to the file's name with ``.g729`` or ``.g192`` added. ``--loss``,
``--burst`` and ``--seed`` are those of ``kt46va roundtrip``: each file's loss pattern depends
only on the seed and the file's path relative to IN, so the results do not depend on the
workers or their order. ``--quality`` is the encoder level and ``--concealment`` that of lost
frames in a round trip.

The files are coded on a Dask cluster: a LocalCluster of ``--workers`` processes, or an
existing one (``--scheduler``, ``--scheduler-file`` or DASK_SCHEDULER_ADDRESS) whose workers see
IN and OUT at the same paths. Without Dask, a pool of processes does the work. Each output is
written to a temporary file beside it and renamed into place, so a file under OUT is always
complete, and a run that is stopped and started again skips what it has done. OUT records the
settings that decide its contents, and a run with other settings is refused unless it
overwrites; a manifest describes each file coded. A file that cannot be coded is named, with
the reason, in the summary and in the summary file, and the run goes on; a file cut short is
coded as far as it goes, with a warning. The exit status is 0 when every file was coded (or
was already), 1 when some failed, 2 for a bad command line, 3 when the Dask cluster was lost,
and 130 after Ctrl-C (143 after SIGTERM, which stops the run as cleanly).

run() does the same from Python and returns the Summary.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import hashlib
import json
import logging
import os
import signal
import sys
import time
import uuid
from pathlib import Path
from typing import Callable, Iterable, Iterator, Optional, TextIO

import numpy as np

# Names the soundfile module reads, by their extension.
AUDIO_EXTENSIONS = frozenset(
    ".wav .wave .flac .ogg .oga .opus .mp3 .aif .aiff .aifc .au .snd .caf .w64 .rf64 .voc "
    ".sd2 .ircam .sf .nist .sph .paf .pvf .xi .htk .svx .8svx .mat4 .mat5 .mpc .avr .wve".split()
)
# What coding gives: a round trip as audio of the same kind, or the coded frames.
TARGETS = ("roundtrip", "g729", "g192")
# Encoder levels and concealments, by the names the codec gives them.
QUALITIES = ("standard", "high", "best")
CONCEALMENTS = ("standard", "enhanced")
# Temporary outputs end in this until they are complete and renamed.
PART_SUFFIX = ".kt46va-part"
SUMMARY_NAME = "kt46va-corpus-summary.json"
# The settings that decided the contents of OUT, and one JSON line per file coded into it.
SETTINGS_NAME = "kt46va-corpus-settings.json"
MANIFEST_NAME = "kt46va-corpus-manifest.jsonl"
# Tasks kept in flight per worker: enough that no worker waits, few enough that a corpus of a
# million files does not become a million futures at once.
TASKS_PER_WORKER = 4
# Files smaller than this travel together, up to this size or BATCH_FILES files per task: Dask
# spends a few milliseconds of processor time on each task, as long as a short file takes.
BATCH_BYTES = 1 << 20
BATCH_FILES = 32
# Samples per channel read from a file at a time, so that a worker's memory does not grow with it.
BLOCK_FRAMES = 1 << 16
# How often a plain progress line is printed where standard error is not a terminal.
PLAIN_PROGRESS_SECONDS = 10.0
# How long a run waits for a Dask cluster that has no workers before it gives up.
NO_WORKER_SECONDS = 60.0
# Exit statuses.
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_CLUSTER_LOST = 3

# Subtypes read as int16 (16 bits or fewer, so int16 holds them exactly), as float32, or as
# float64 (every other, such as 24- and 32-bit integers).
INT16_SUBTYPES = frozenset(
    "PCM_16 PCM_S8 PCM_U8 ULAW ALAW IMA_ADPCM MS_ADPCM GSM610 VOX_ADPCM G721_32 G723_24 "
    "G723_40 DWVW_12 DWVW_16 NMS_ADPCM_16 NMS_ADPCM_24 NMS_ADPCM_32".split()
)
FLOAT32_SUBTYPES = frozenset("FLOAT VORBIS OPUS MPEG_LAYER_I MPEG_LAYER_II MPEG_LAYER_III".split())
# Subtypes that store floats as they are; all others take at most full scale.
FLOAT_SUBTYPES = frozenset(("FLOAT", "DOUBLE"))
# libsndfile's error code of a failed system call.
SF_ERR_SYSTEM = 2


class Refused(ValueError):
    """A run that cannot go ahead as asked: settings that exclude each other or differ from OUT's."""


class ClusterLost(RuntimeError):
    """The Dask cluster went away: its scheduler, or every worker for NO_WORKER_SECONDS."""


@dataclasses.dataclass(frozen=True)
class Options:
    """How every file of a run is coded: the settings that decide the contents of OUT."""

    to: str = "roundtrip"
    loss: float = 0.0
    burst: bool = False
    seed: int = 0
    quality: str = "standard"
    concealment: str = "standard"

    def check(self) -> None:
        if self.to not in TARGETS:
            raise Refused(f"to: expected one of {', '.join(TARGETS)}, got {self.to!r}")
        if not 0.0 <= self.loss <= 100.0:
            raise Refused(f"loss: expected a percentage from 0 to 100, got {self.loss}")
        if not 0 <= self.seed < 2**64:
            raise Refused(f"seed: expected an integer from 0 to 2**64 - 1, got {self.seed}")
        if self.quality not in QUALITIES:
            raise Refused(f"quality: expected one of {', '.join(QUALITIES)}, got {self.quality!r}")
        if self.concealment not in CONCEALMENTS:
            raise Refused(f"concealment: expected one of {', '.join(CONCEALMENTS)}, "
                          f"got {self.concealment!r}")
        if self.burst and self.loss == 0.0:
            raise Refused("burst: bursts of lost frames need a loss rate (--loss PCT)")
        if self.to == "g729" and self.loss > 0.0:
            raise Refused(
                "loss: plain g729 frames cannot mark a frame lost; use --to g192 for coded "
                "frames with losses"
            )
        if self.to != "roundtrip" and self.concealment != "standard":
            raise Refused("concealment: only a round trip decodes; coded frames are not concealed")


@dataclasses.dataclass(frozen=True)
class FileResult:
    """What became of one file: status is "coded", "skipped" (done before) or "failed".

    record is the file's line of the manifest, for a file coded now."""

    path: str
    status: str
    audio_seconds: float = 0.0
    reason: str = ""
    warnings: tuple = ()
    record: Optional[dict] = None


@dataclasses.dataclass
class Summary:
    """The outcome of a run. failures lists (path, reason) of each file that failed, warnings
    (path, warning) of each file coded as far as it could be read."""

    input_dir: str
    output_dir: str
    options: Options
    workers: str
    total: int = 0
    coded: int = 0
    skipped: int = 0
    failures: list = dataclasses.field(default_factory=list)
    warnings: list = dataclasses.field(default_factory=list)
    audio_seconds: float = 0.0
    wall_seconds: float = 0.0
    interrupted: bool = False
    cluster_lost: str = ""
    folders_seen_before: int = 0
    summary_file: Optional[str] = None
    # In a dry run, the files that would be coded.
    dry_run_files: list = dataclasses.field(default_factory=list)

    @property
    def done(self) -> int:
        """Files with a result: coded, skipped or failed."""
        return self.coded + self.skipped + len(self.failures)

    @property
    def succeeded(self) -> bool:
        """Every file is coded, now or before."""
        return not self.failures and not self.interrupted and not self.cluster_lost

    def add(self, result: FileResult) -> None:
        if result.status == "coded":
            self.coded += 1
            self.audio_seconds += result.audio_seconds
        elif result.status == "skipped":
            self.skipped += 1
        else:
            self.failures.append((result.path, result.reason))
        self.warnings += [(result.path, warning) for warning in result.warnings]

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
            "cluster_lost": self.cluster_lost or None,
            "folders_seen_before": self.folders_seen_before,
            "audio_hours": self.audio_seconds / 3600.0,
            "wall_seconds": self.wall_seconds,
            "failures": [{"path": path, "reason": reason} for path, reason in self.failures],
            "warnings": [{"path": path, "warning": warning} for path, warning in self.warnings],
        }

    def text(self) -> str:
        """The closing lines: counts, speed, each failure with its reason and each warning."""
        speed = self.audio_seconds / self.wall_seconds if self.wall_seconds > 0 else 0.0
        stopped = ", cluster lost" if self.cluster_lost else ", interrupted" if self.interrupted else ""
        lines = [
            f"{self.total} files: {self.coded} coded, {self.skipped} done before, "
            f"{len(self.failures)} failed{stopped}; "
            f"{self.audio_seconds / 3600.0:.2f} h of audio in {_duration(self.wall_seconds)} "
            f"({speed:.0f}x real time) on {self.workers}"
        ]
        if self.folders_seen_before:
            lines.append(f"{self.folders_seen_before} linked folders were searched once only "
                         "(reached again by another path)")
        lines += [f"failed: {path}: {reason}" for path, reason in self.failures]
        lines += [f"warning: {path}: {warning}" for path, warning in self.warnings]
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
    # The bytes of the name as the file system holds them, whatever their encoding.
    digest = hashlib.blake2b(f"{seed}\0".encode() + os.fsencode(relative), digest_size=8).digest()
    return int.from_bytes(digest, "little")


def output_path(out_dir: Path, relative: str, to: str) -> Path:
    path = out_dir / relative
    return path if to == "roundtrip" else path.with_name(path.name + "." + to)


@dataclasses.dataclass
class Found:
    """The audio files of a run: (relative path with '/', size in bytes) pairs, and the linked
    folders that were not searched again because the search had reached them before."""

    files: list
    folders_seen_before: int = 0


def _identity(path) -> Optional[tuple]:
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def _size(path) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def find_audio_files(in_dir: Path, out_dir: Path) -> Found:
    """The audio files under in_dir, sorted, leaving out out_dir. Linked folders are followed,
    each folder searched once however many paths lead to it, so that links cannot loop."""
    found = Found([])
    seen = {_identity(in_dir)}
    skip = _identity(out_dir)
    for folder, folders, files in os.walk(in_dir, followlinks=True):
        kept = []
        for name in sorted(folders):
            identity = _identity(os.path.join(folder, name))
            if identity is None or identity == skip:
                continue
            if identity in seen:
                found.folders_seen_before += 1
                continue
            seen.add(identity)
            kept.append(name)
        folders[:] = kept
        for name in sorted(files):
            if Path(name).suffix.lower() in AUDIO_EXTENSIONS:
                path = os.path.join(folder, name)
                found.files.append((Path(path).relative_to(in_dir).as_posix(), _size(path)))
    return found


def read_input_list(list_file, in_dir: Path) -> Found:
    """The files named in list_file, one path a line (relative to in_dir, or absolute inside
    it), in the order given and each once. Names are taken as the bytes the file holds."""
    found = Found([])
    listed = set()
    for number, line in enumerate(Path(list_file).read_bytes().split(b"\n"), start=1):
        line = line.rstrip(b"\r")
        if not line.strip():
            continue
        path = Path(os.path.normpath(in_dir / os.fsdecode(line)))
        if not path.is_relative_to(in_dir) or path == in_dir:
            raise Refused(f"{list_file}: line {number}: {os.fsdecode(line)} is not a file "
                          f"under {in_dir}")
        relative = path.relative_to(in_dir).as_posix()
        if relative not in listed:
            listed.add(relative)
            found.files.append((relative, _size(path)))
    return found


def _read_dtype(subtype: str) -> str:
    if subtype in INT16_SUBTYPES:
        return "int16"
    return "float32" if subtype in FLOAT32_SUBTYPES else "float64"


def _mono(signal: np.ndarray) -> np.ndarray:
    """The mean of the channels, added in channel order, as 'kt46va encode' mixes them."""
    if signal.shape[1] == 1 and signal.dtype == np.int16:
        return signal
    # On the scale -1 to 1, where the tool adds them.
    scale = 32768.0 if signal.dtype == np.int16 else 1.0
    total = signal[:, 0] / scale
    for channel in range(1, signal.shape[1]):
        total += signal[:, channel] / scale
    return (total / signal.shape[1])[:, np.newaxis]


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
    if isinstance(error, MemoryError):
        return "ran out of memory"
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    text = getattr(error, "error_string", None) or str(error)
    text = " ".join(text.split()) or type(error).__name__
    known = isinstance(error, (OSError, ValueError)) or hasattr(error, "error_string")
    return text if known else f"{type(error).__name__}: {text}"


class _Failure(Exception):
    """A file that cannot be coded: step says what could not be done, reason why."""

    def __init__(self, step: str, reason: str = ""):
        super().__init__(f"{step}: {reason}" if reason else step)


def _attempt(step: str, call, *arguments):
    """call(*arguments), with what goes wrong as a _Failure of step."""
    try:
        return call(*arguments)
    except _Failure:
        raise
    except Exception as error:  # noqa: BLE001 (every failure is reported, and the run goes on)
        raise _Failure(step, _one_line(error)) from error


def _open_input(source: Path):
    import soundfile

    try:
        return soundfile.SoundFile(os.fsencode(source))
    except Exception as error:  # noqa: BLE001
        # libsndfile says only "System error" where the file cannot be opened; Python says why.
        try:
            with open(source, "rb"):
                pass
        except OSError as opening:
            raise _Failure("cannot read it", _one_line(opening)) from None
        from kt46va32 import _codec

        raise _Failure("cannot read it", _codec._sound_file_reason(_one_line(error))) from None


class _Blocks:
    """The samples of an open file, block by block (samples x channels), read as far as they
    can be: a FLAC file that breaks off in a damaged frame ends there, with a warning, as
    'kt46va' codes it."""

    def __init__(self, sound, dtype: str, warnings: list):
        self.sound = sound
        self.buffer = np.empty((BLOCK_FRAMES, sound.channels), dtype)
        self.warnings = warnings
        self.frames = 0

    def _read(self) -> tuple:
        # soundfile drops what it read in a call that ends in an error; libsndfile's own call
        # gives it, and the tool codes it.
        import soundfile

        kind = {"int16": "short", "float32": "float", "float64": "double"}[self.buffer.dtype.name]
        read = getattr(soundfile._snd, f"sf_readf_{kind}")
        into = soundfile._ffi.cast(f"{kind} *", self.buffer.ctypes.data)
        count = read(self.sound._file, into, BLOCK_FRAMES)
        error = soundfile._snd.sf_error(self.sound._file)
        message = soundfile._ffi.string(soundfile._snd.sf_strerror(self.sound._file)).decode(
            errors="replace") if error else ""
        return count, error, message

    def __iter__(self) -> Iterator[np.ndarray]:
        from kt46va32 import _codec

        while True:
            count, error, message = self._read()
            if error and (self.sound.format != "FLAC" or error == SF_ERR_SYSTEM):
                raise _Failure("cannot read it", _codec._sound_file_reason(message))
            if error:
                self.warnings.append(_codec._broken_end_warning(
                    self.sound.frames, self.frames + count, message))
            if count > 0:
                self.frames += count
                yield self.buffer[:count]
            if error or count == 0:
                return


def _code_one(source: Path, target: Path, relative: str, options: Options) -> FileResult:
    import soundfile

    from kt46va32 import _codec

    warnings = []
    seed = file_seed(options.seed, relative)
    with _open_input(source) as sound:
        cut_short = _codec._cut_short_warning(sound.extra_info)
        if cut_short:
            warnings.append(cut_short)
        dtype = _read_dtype(sound.subtype)
        blocks = _Blocks(sound, dtype, warnings)
        rate = sound.samplerate
        if options.to == "roundtrip":
            channel = _codec._RoundtripBlocks(rate, sound.channels, options.loss, options.burst,
                                              seed)

            def limit(heard: np.ndarray) -> np.ndarray:
                # Resampled floats may pass full scale, which integer formats cannot hold.
                if heard.dtype != np.int16 and sound.subtype not in FLOAT_SUBTYPES:
                    return np.clip(heard, -1.0, 1.0)
                return heard

            def write(path: Path) -> None:
                with _attempt("cannot write its output", soundfile.SoundFile, os.fsencode(path),
                              "w", rate, sound.channels, sound.subtype, sound.endian,
                              sound.format) as out:
                    for block in blocks:
                        heard = _attempt("cannot code it", channel.push, block)
                        _attempt("cannot write its output", out.write, limit(heard))
                    if blocks.frames == 0:
                        raise _Failure("holds no audio samples")
                    heard = _attempt("cannot code it", channel.finish, np.dtype(dtype))
                    _attempt("cannot write its output", out.write, limit(heard))
        else:
            encoder = _codec._EncodeBlocks(rate)
            pieces = [_attempt("cannot code it", encoder.push, _mono(block)) for block in blocks]
            if blocks.frames == 0:
                raise _Failure("holds no audio samples")
            channel = _Channel(b"".join(pieces) + encoder.finish(), options, seed)

            def write(path: Path) -> None:
                with _attempt("cannot write its output", open, path, "wb") as out:
                    for piece in channel.bitstream():
                        _attempt("cannot write its output", out.write, piece)

        _write_through_temporary(target, write)
        seconds = blocks.frames / rate
    record = {
        "input": relative,
        "output": output_path(Path(), relative, options.to).as_posix(),
        "seconds": seconds,
        "seed": seed,
        "frames": channel.frames,
        "frames_lost": channel.lost_frames,
        "warnings": warnings,
        "quality": options.quality,
        "concealment": options.concealment,
    }
    return FileResult(relative, "coded", audio_seconds=seconds, warnings=tuple(warnings),
                      record=record)


class _Channel:
    """Coded frames as they arrive through the channel, written as a bitstream file piece by
    piece: G.192 takes 16 times the room of the frames."""

    # Frames written at a time.
    PIECE_FRAMES = 4096

    def __init__(self, frames: bytes, options: Options, seed: int):
        import kt46va32
        from kt46va32 import _codec

        self.frames = len(frames) // kt46va32.FRAME_BYTES
        self.lost = _codec._lost_frames(self.frames, options.loss, options.burst, seed)
        self.lost_frames = int(self.lost.sum())
        self.coded = np.frombuffer(frames, np.uint8).reshape(self.frames, -1)
        self.format = options.to

    def bitstream(self) -> Iterator[bytes]:
        import kt46va32

        for first in range(0, self.frames, self.PIECE_FRAMES):
            lost = self.lost[first : first + self.PIECE_FRAMES]
            # A frame lost in the channel carries no bits to the receiver.
            arrived = self.coded[first : first + self.PIECE_FRAMES].copy()
            arrived[lost] = 0
            yield kt46va32.write_bitstream(arrived.tobytes(), lost, format=self.format)


def code_file(in_dir: str, out_dir: str, relative: str, options: Options) -> FileResult:
    """Codes one file; what goes wrong is returned as the reason of a failure, not raised."""
    source = Path(in_dir) / relative
    target = output_path(Path(out_dir), relative, options.to)
    try:
        return _code_one(source, target, relative, options)
    except _Failure as failure:
        return FileResult(relative, "failed", reason=str(failure))
    except Exception as error:  # noqa: BLE001 (every failure is reported, and the run goes on)
        return FileResult(relative, "failed", reason=f"cannot code it: {_one_line(error)}")


def code_files(in_dir: str, out_dir: str, relatives: list, options: Options,
               done_before: bool = False) -> list:
    """Codes several files in one task. done_before: they were coded by an earlier run, which
    did not record them; their results are the same, and count as done before."""
    results = [code_file(in_dir, out_dir, relative, options) for relative in relatives]
    if done_before:
        return [dataclasses.replace(result, status="skipped") if result.status == "coded"
                else result for result in results]
    return results


def _lost_worker_reason(error: BaseException) -> str:
    if type(error).__name__ == "KilledWorker":
        return ("its worker died while coding it, on every try: most often it ran out of memory "
                "(--memory-limit gives each worker more)")
    return f"its worker failed: {_one_line(error)}"


def _ignore_interrupts() -> None:
    # Ctrl-C on a terminal reaches every process of the group; the run stops its workers itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class _ProcessPool:
    """The fallback without Dask: concurrent.futures processes."""

    # A task costs a pool little, so each file is one, and a stopped run stops soon.
    batch_bytes = 0

    def __init__(self, workers: int):
        self.pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers,
                                                           initializer=_ignore_interrupts)
        self.workers = workers
        self.name = f"a pool of {workers} processes"

    def submit(self, *arguments):
        return self.pool.submit(code_files, *arguments)

    def wait(self, pending):
        done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
        return done

    def results(self, future, relatives: list) -> list:
        try:
            return future.result()
        except Exception as error:  # noqa: BLE001 (a worker that died fails its files, not the run)
            reason = _lost_worker_reason(error)
            return [FileResult(relative, "failed", reason=reason) for relative in relatives]

    def close(self) -> None:
        self.pool.shutdown(wait=True, cancel_futures=True)


class _Dask:
    """A Dask client: of a LocalCluster started here, of a scheduler, or the caller's own."""

    # Seconds between looks at the cluster while no task finishes.
    POLL_SECONDS = 1.0
    batch_bytes = BATCH_BYTES

    def __init__(self, client, cluster=None, no_worker_seconds: float = NO_WORKER_SECONDS,
                 owned: bool = True):
        self.client = client
        self.cluster = cluster
        self.owned = owned
        count = len(client.scheduler_info().get("workers", {}))
        self.workers = max(count, 1)
        where = "a Dask LocalCluster" if cluster is not None else "a Dask cluster"
        self.name = f"{where} of {count} worker{'' if count == 1 else 's'}"
        self.no_worker_seconds = no_worker_seconds
        self.without_workers_since = None

    def submit(self, *arguments):
        return self.client.submit(code_files, *arguments, pure=False)

    def wait(self, pending):
        from distributed import wait

        try:
            done = wait(list(pending), timeout=self.POLL_SECONDS, return_when="FIRST_COMPLETED").done
        except TimeoutError:
            done = set()
        except Exception:  # noqa: BLE001 (whatever the connection raised, the scheduler is gone)
            raise self._lost() from None
        self._check_cluster()
        return done

    def _lost(self) -> ClusterLost:
        address = getattr(self.client.scheduler, "address", None) or "of the cluster"
        return ClusterLost(f"the scheduler {address} is gone")

    def _check_cluster(self) -> None:
        if self.client.status not in ("running", "connecting"):
            raise self._lost()
        try:
            workers = len(self.client.nthreads())
        except Exception:  # noqa: BLE001
            raise self._lost() from None
        if workers:
            self.without_workers_since = None
            return
        now = time.monotonic()
        self.without_workers_since = self.without_workers_since or now
        if now - self.without_workers_since >= self.no_worker_seconds:
            raise ClusterLost(f"no Dask worker for {_duration(self.no_worker_seconds)}")

    def results(self, future, relatives: list) -> list:
        try:
            return future.result()
        except Exception as error:  # noqa: BLE001
            if future.status == "cancelled" or self.client.status not in ("running", "connecting"):
                raise self._lost() from None
            reason = _lost_worker_reason(error)
            return [FileResult(relative, "failed", reason=reason) for relative in relatives]

    def close(self) -> None:
        if self.owned:
            self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def default_workers() -> int:
    """The processors this process may run on (its CPU affinity), not all of the machine's."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:
        return os.cpu_count() or 1


def _start_engine(workers: Optional[int], scheduler: Optional[str], scheduler_file,
                  memory_limit, client, notice: Optional[TextIO], no_worker_seconds: float):
    if client is not None:
        return _Dask(client, no_worker_seconds=no_worker_seconds, owned=False)
    count = workers or default_workers()
    try:
        import dask
        import distributed
    except ImportError:
        if scheduler or scheduler_file:
            raise RuntimeError(
                "a Dask scheduler needs Dask (on Debian: apt-get install python3-distributed)"
            ) from None
        if notice is not None:
            print(f"kt46va32.corpus: Dask is not installed (python3-distributed); running on "
                  f"a pool of {count} processes", file=notice)
        return _ProcessPool(count)
    # DASK_SCHEDULER_ADDRESS, or the scheduler-address of a Dask configuration file, unless
    # the run asks for a cluster of its own.
    local = workers is not None or memory_limit is not None
    scheduler = scheduler or (None if local or scheduler_file
                              else dask.config.get("scheduler-address", None))
    if scheduler or scheduler_file:
        try:
            remote = distributed.Client(scheduler, scheduler_file=scheduler_file and str(scheduler_file))
        except (OSError, TimeoutError, ValueError) as error:
            where = scheduler or scheduler_file
            raise RuntimeError(f"cannot reach the Dask scheduler {where}: {_one_line(error)}") from None
        engine = _Dask(remote, no_worker_seconds=no_worker_seconds)
        link = remote.dashboard_link
    else:
        # The dashboard on a free port, so that several runs and notebooks do not contend for
        # one; the workers ignore Ctrl-C, which this process handles for them.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = distributed.LocalCluster(
                n_workers=count, threads_per_worker=1, processes=True, dashboard_address=":0",
                silence_logs=logging.ERROR, memory_limit=memory_limit or "auto",
            )
        finally:
            signal.signal(signal.SIGINT, previous)
        engine = _Dask(distributed.Client(cluster), cluster, no_worker_seconds=no_worker_seconds)
        link = cluster.dashboard_link
    if notice is not None:
        print(f"kt46va32.corpus: Dask dashboard at {link}", file=notice)
    return engine


class Progress:
    """Progress: files, hours of audio, speed and time left. A bar redrawn in place (for a
    terminal), or a plain line every few seconds (for a log file or a batch system's output).
    The time left follows the size of the files still to code, so that long files count as
    long."""

    def __init__(self, total: int, stream: Optional[TextIO], bytes_to_code: int,
                 done_before: int = 0, plain_seconds: Optional[float] = None):
        self.total = total
        self.stream = stream
        # None: a bar redrawn in place; else a plain line every plain_seconds.
        self.plain_seconds = plain_seconds
        self.bytes_to_code = bytes_to_code
        self.done_before = done_before
        self.start = time.monotonic()
        self.shown = self.start

    def update(self, summary: Summary, done: int, bytes_done: int, final: bool = False) -> None:
        plain = self.plain_seconds is not None
        if self.stream is None or (final and plain):
            return
        now = time.monotonic()
        if not final and now - self.shown < (self.plain_seconds if plain else 0.2):
            return
        self.shown = now
        elapsed = now - self.start
        speed = summary.audio_seconds / elapsed if elapsed > 0 else 0.0
        left = elapsed / bytes_done * (self.bytes_to_code - bytes_done) if bytes_done else 0.0
        counts = (f"{done}/{self.total} files, {summary.audio_seconds / 3600:.2f} h, "
                  f"{speed:.0f}x real time, {_duration(left)} left")
        if not plain:
            share = done / self.total if self.total else 1.0
            width = 24
            bar = "#" * int(share * width) + "-" * (width - int(share * width))
            self.stream.write(f"\r[{bar}] {counts} " + ("\n" if final else ""))
        else:
            self.stream.write(f"kt46va32.corpus: {counts}\n")
        self.stream.flush()


def _remove_parts(out_dir: Path) -> None:
    """Temporary outputs left by a run that was stopped before it could remove them."""
    for folder, _, files in os.walk(out_dir):
        for name in files:
            if name.endswith(PART_SUFFIX):
                (Path(folder) / name).unlink(missing_ok=True)


def _settings_text(settings: dict) -> str:
    return ", ".join(f"{name} {value}" for name, value in settings.items())


class Ledger:
    """The settings block and the manifest of an OUT: which settings its files were coded with,
    and one JSON line per file (input, output, seconds, seed, frames, frames_lost, warnings,
    quality, concealment)."""

    def __init__(self, out_dir: Path):
        self.settings_path = out_dir / SETTINGS_NAME
        self.manifest_path = out_dir / MANIFEST_NAME
        self.manifest = None

    def recorded_settings(self) -> Optional[dict]:
        try:
            return json.loads(self.settings_path.read_text())
        except FileNotFoundError:
            return None
        except (OSError, ValueError) as error:
            raise Refused(f"{self.settings_path}: cannot be read ({_one_line(error)}); "
                          "--overwrite codes every file again") from None

    def check(self, options: Options) -> None:
        """Refuses options that differ from those OUT was coded with, naming the differences."""
        recorded = self.recorded_settings()
        if recorded is None:
            return
        asked = dataclasses.asdict(options)
        differ = [name for name in asked if recorded.get(name) != asked[name]]
        if differ:
            before = {name: recorded.get(name) for name in differ}
            now = {name: asked[name] for name in differ}
            raise Refused(
                f"{self.settings_path.parent} was coded with {_settings_text(before)}; this run "
                f"asks for {_settings_text(now)}: run with the same settings, or with "
                "--overwrite to code every file again")

    def recorded_files(self) -> set:
        """The inputs with a line in the manifest; a last line cut short is ignored."""
        inputs = set()
        try:
            with open(self.manifest_path, "rb") as lines:
                for line in lines:
                    try:
                        inputs.add(json.loads(line)["input"])
                    except (ValueError, KeyError, TypeError):
                        continue
        except FileNotFoundError:
            pass
        return inputs

    def start(self, options: Options, fresh: bool) -> None:
        """Records the settings (starting a new manifest when fresh) and opens the manifest."""
        if fresh:
            self.manifest_path.unlink(missing_ok=True)
        settings = json.dumps(dataclasses.asdict(options), indent=1)
        _write_through_temporary(self.settings_path, lambda path: path.write_text(settings))
        self.manifest = open(self.manifest_path, "a+b")
        # A run that was killed in the middle of a line left it without its end.
        if self.manifest.tell() > 0:
            self.manifest.seek(-1, os.SEEK_END)
            if self.manifest.read(1) != b"\n":
                self.manifest.write(b"\n")

    def add(self, record: dict) -> None:
        # One write per line, flushed, so that a run that is killed leaves whole lines.
        self.manifest.write(json.dumps(record).encode() + b"\n")
        self.manifest.flush()

    def close(self) -> None:
        if self.manifest is not None:
            self.manifest.close()


def _batches(files: list, batch_bytes: int) -> list:
    """The files as tasks, longest first, so that long files do not straggle at the end: each
    file of batch_bytes or more a task of its own, shorter ones together."""
    tasks = []
    batch, total = [], 0
    for relative, size in sorted(files, key=lambda entry: -entry[1]):
        if size >= batch_bytes:
            tasks.append(([relative], size))
            continue
        batch.append(relative)
        total += size
        if total >= batch_bytes or len(batch) >= BATCH_FILES:
            tasks.append((batch, total))
            batch, total = [], 0
    if batch:
        tasks.append((batch, total))
    return tasks


@dataclasses.dataclass
class Plan:
    """What a run does: the files to code, those coded by an earlier run without a line in the
    manifest (coded again, to record them), and those done."""

    to_code: list
    unrecorded: list
    done: list


def _plan(found: Found, target: Path, options: Options, ledger: Ledger, overwrite: bool) -> Plan:
    plan = Plan([], [], [])
    recorded = set() if overwrite else ledger.recorded_files()
    has_settings = ledger.recorded_settings() is not None
    for relative, size in found.files:
        if overwrite or not output_path(target, relative, options.to).exists():
            plan.to_code.append((relative, size))
        elif not has_settings:
            raise Refused(f"{target} holds outputs ({relative}) of a run that recorded no "
                          f"settings ({SETTINGS_NAME}); --overwrite codes every file again")
        elif relative in recorded:
            plan.done.append(relative)
        else:
            plan.unrecorded.append((relative, size))
    return plan


def run(
    in_dir,
    out_dir,
    client=None,
    *,
    to: str = "roundtrip",
    loss: float = 0.0,
    burst: bool = False,
    seed: int = 0,
    quality: str = "standard",
    concealment: str = "standard",
    workers: Optional[int] = None,
    scheduler: Optional[str] = None,
    scheduler_file=None,
    memory_limit=None,
    input_list=None,
    overwrite: bool = False,
    dry_run: bool = False,
    summary_file=None,
    progress: Optional[TextIO] = None,
    notice: Optional[TextIO] = sys.stderr,
    progress_seconds: Optional[float] = None,
    no_worker_seconds: float = NO_WORKER_SECONDS,
) -> Summary:
    """Codes every audio file under in_dir to the same relative path under out_dir.

    client: a dask.distributed Client to run on; None starts a LocalCluster of workers
        processes (default: the processors this process may use), each with memory_limit
        (bytes or a text such as "4GiB"; default Dask's share of the machine's memory), or
        connects to scheduler (an address) or scheduler_file, or to DASK_SCHEDULER_ADDRESS
        when neither workers nor a scheduler is given; without Dask, a process pool does the
        work and a one-line notice goes to notice.
    to: "roundtrip" (audio as the far end hears it, in the file's own rate, channels,
        format and subtype), or "g729" / "g192" (the coded frames, to NAME.g729 / NAME.g192).
    loss, burst, seed: the channel, as in 'kt46va roundtrip'; the seed of each file is drawn
        from seed and the file's relative path.
    quality: the encoder level ("standard", "high", "best"); concealment: of lost frames in a
        round trip ("standard", "enhanced").
    input_list: a file of paths (relative to in_dir, or absolute under it), one a line, coded
        instead of every audio file under in_dir.
    overwrite: code every file again, and replace the record of the settings; without it, a
        run into an out_dir coded with other settings is refused (Refused, a ValueError).
    dry_run: find the files and check the settings, but code and write nothing.
    summary_file: where the summary goes as JSON (default out_dir/kt46va-corpus-summary.json).
    progress: a stream for progress: a bar redrawn in place, or with progress_seconds a plain
        line every progress_seconds (where the stream is not a terminal).
    notice: where notices (the fallback, the dashboard's address) go, or None.
    no_worker_seconds: how long to wait for a Dask cluster that has no worker.
    Returns the Summary. Outputs that exist are skipped: they are complete, as each is
    written to a temporary file and renamed. Raises ClusterLost when the Dask cluster goes.
    """
    options = Options(to=to, loss=float(loss), burst=bool(burst), seed=int(seed),
                      quality=quality, concealment=concealment)
    options.check()
    # Absolute here, so that workers in another working folder find the same files.
    source, target = Path(os.path.abspath(in_dir)), Path(os.path.abspath(out_dir))
    if not source.is_dir():
        raise ValueError(f"{source}: is not a folder")
    if source.resolve().is_relative_to(target.resolve()):
        raise Refused(
            f"{target}: holds the input folder {source}; the outputs could replace inputs"
        )
    found = read_input_list(input_list, source) if input_list else find_audio_files(source, target)
    ledger = Ledger(target)
    if not overwrite:
        ledger.check(options)
    plan = _plan(found, target, options, ledger, overwrite)
    summary = Summary(str(source), str(target), options, "no workers", total=len(found.files),
                      folders_seen_before=found.folders_seen_before)
    for relative in plan.done:
        summary.add(FileResult(relative, "skipped"))
    if dry_run:
        summary.workers = "nothing (a dry run)"
        summary.dry_run_files = [relative for relative, _ in plan.to_code + plan.unrecorded]
        return summary
    target.mkdir(parents=True, exist_ok=True)
    summary_path = Path(os.path.abspath(summary_file)) if summary_file else target / SUMMARY_NAME
    _remove_parts(target)
    if overwrite:
        for relative, _ in plan.to_code:
            output_path(target, relative, options.to).unlink(missing_ok=True)
    ledger.start(options, fresh=overwrite)

    start = time.monotonic()
    bytes_to_code = sum(size for _, size in plan.to_code + plan.unrecorded)
    bar = Progress(len(found.files), progress, bytes_to_code, done_before=summary.skipped,
                   plain_seconds=progress_seconds)
    engine = None
    try:
        if plan.to_code or plan.unrecorded:
            engine = _start_engine(workers, scheduler, scheduler_file, memory_limit, client,
                                   notice, no_worker_seconds)
            summary.workers = engine.name
            _code_all(engine, source, target, plan, options, summary, bar, ledger)
    except KeyboardInterrupt:
        summary.interrupted = True
        raise
    except ClusterLost as lost:
        summary.cluster_lost = str(lost)
        raise
    finally:
        ledger.close()
        if engine is not None and not summary.cluster_lost:
            engine.close()
        _remove_parts(target)
        summary.wall_seconds = time.monotonic() - start
        bar.update(summary, summary.done, bar.bytes_to_code, final=True)
        _write_through_temporary(
            summary_path, lambda path: path.write_text(json.dumps(summary.as_dict(), indent=1))
        )
        summary.summary_file = str(summary_path)
    return summary


def _code_all(engine, source: Path, target: Path, plan: Plan, options: Options,
              summary: Summary, bar: Progress, ledger: Ledger) -> None:
    pending = {}
    limit = engine.workers * TASKS_PER_WORKER
    bytes_done = 0

    def finish(futures) -> None:
        nonlocal bytes_done
        for future in futures:
            relatives, size = pending.pop(future)
            for result in engine.results(future, relatives):
                summary.add(result)
                if result.record is not None:
                    ledger.add(result.record)
            bytes_done += size
        bar.update(summary, summary.done, bytes_done)

    tasks = [(batch, size, False) for batch, size in _batches(plan.to_code, engine.batch_bytes)]
    tasks += [(batch, size, True) for batch, size in _batches(plan.unrecorded, engine.batch_bytes)]
    for batch, size, done_before in tasks:
        future = engine.submit(str(source), str(target), batch, options, done_before)
        pending[future] = (batch, size)
        while len(pending) >= limit:
            finish(engine.wait(pending))
    while pending:
        finish(engine.wait(pending))


def _percentage(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a percentage from 0 to 100, got {text}") from None
    if not 0.0 <= value <= 100.0:
        raise argparse.ArgumentTypeError(f"expected a percentage from 0 to 100, got {text}")
    return value


def _seed(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value < 2**64:
        raise argparse.ArgumentTypeError(f"expected an integer from 0 to 2**64 - 1, got {text}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected 1 or more, got {text}")
    return value


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m kt46va32.corpus",
        description="Codes every audio file under IN through G.729 Annex A to the same "
        "relative path under OUT.",
        epilog="Exit status: 0 when every file is coded (now or by an earlier run), 1 when "
        "some failed, 2 for a bad command line (or settings other than those OUT was coded "
        "with), 3 when the Dask cluster was lost, 130 after Ctrl-C, 143 after SIGTERM.",
    )
    parser.add_argument("input", metavar="IN", help="folder of recordings (searched in depth, "
                        "following linked folders)")
    parser.add_argument("output", metavar="OUT", help="folder for the results")
    parser.add_argument("--to", choices=TARGETS, default="roundtrip",
                        help="roundtrip: audio as the far end hears it, in the format of its "
                        "file (default); g729, g192: the coded frames, to NAME.g729, NAME.g192")
    parser.add_argument("--loss", type=_percentage, default=0.0, metavar="PCT",
                        help="lose PCT percent of the frames (0 to 100)")
    parser.add_argument("--burst", action="store_true",
                        help="with --loss, lose frames in bursts (mean burst 3 frames)")
    parser.add_argument("--seed", type=_seed, default=0, metavar="N",
                        help="seed of the loss patterns; each file's pattern comes from it and "
                        "the file's relative path (default 0)")
    parser.add_argument("--quality", choices=QUALITIES, default="standard",
                        help="encoder level: standard (default), high or best (slower, better "
                        "sounding frames that every G.729 decoder plays)")
    parser.add_argument("--concealment", choices=CONCEALMENTS, default="standard",
                        help="concealment of lost frames in a round trip: standard (the "
                        "reference decoder's, default) or enhanced (recovers sooner after a gap)")
    parser.add_argument("--files-from", metavar="LIST",
                        help="code the files named in LIST (one path a line, relative to IN) "
                        "instead of every audio file under IN")
    parser.add_argument("--overwrite", action="store_true",
                        help="code every file again, also those done, with these settings")
    parser.add_argument("--dry-run", action="store_true",
                        help="list the files that would be coded, and code nothing")
    parser.add_argument("--workers", type=_count, metavar="N",
                        help="worker processes of the local cluster (default: the processors "
                        "this process may run on)")
    parser.add_argument("--memory-limit", metavar="SIZE",
                        help="memory of each local worker, such as 4GiB (default: Dask's share "
                        "of the machine's memory)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://host:8786; "
                        "default DASK_SCHEDULER_ADDRESS when set)")
    parser.add_argument("--scheduler-file", metavar="FILE",
                        help="run on the Dask cluster whose scheduler wrote FILE "
                        "(dask scheduler --scheduler-file FILE)")
    parser.add_argument("--summary", metavar="FILE",
                        help=f"where the JSON summary goes (default OUT/{SUMMARY_NAME})")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress and no summary lines")
    # Names as the file system holds them, whatever their encoding (surrogateescape).
    options = parser.parse_args(argv)
    local = options.workers is not None or options.memory_limit is not None
    if local and (options.scheduler or options.scheduler_file):
        parser.error("--workers and --memory-limit are for a local cluster, which --scheduler "
                     "and --scheduler-file exclude")
    if options.scheduler and options.scheduler_file:
        parser.error("--scheduler and --scheduler-file exclude each other")
    try:
        Options(to=options.to, loss=options.loss, burst=options.burst, seed=options.seed,
                quality=options.quality, concealment=options.concealment).check()
    except Refused as refused:
        parser.error(str(refused))
    return options


class _Stopped(KeyboardInterrupt):
    """SIGTERM, taken as Ctrl-C is, so that the run stops as cleanly."""

    def __init__(self, number: int):
        super().__init__(number)
        self.number = number


def _stop(number, _frame):
    raise _Stopped(number)


def _silence_dask() -> None:
    """Dask's own reports of a lost connection or worker are tracebacks of many lines; the tool
    says what happened in one."""
    try:
        import distributed  # noqa: F401 (importing it sets the levels of its loggers)
    except ImportError:
        return
    # Dask's event loop reports a lost connection through asyncio too.
    for name in ["asyncio", *logging.root.manager.loggerDict]:
        if name in ("asyncio", "distributed") or name.startswith("distributed."):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def main(argv=None) -> int:
    options = _arguments(argv)
    signal.signal(signal.SIGTERM, _stop)
    _silence_dask()
    quiet = options.quiet or options.dry_run
    try:
        summary = run(
            options.input, options.output, to=options.to, loss=options.loss,
            burst=options.burst, seed=options.seed, quality=options.quality,
            concealment=options.concealment, workers=options.workers,
            scheduler=options.scheduler, scheduler_file=options.scheduler_file,
            memory_limit=options.memory_limit, input_list=options.files_from,
            overwrite=options.overwrite, dry_run=options.dry_run, summary_file=options.summary,
            progress=None if quiet else sys.stderr,
            progress_seconds=None if sys.stderr.isatty() else PLAIN_PROGRESS_SECONDS,
            notice=None if options.quiet else sys.stderr,
        )
    except KeyboardInterrupt as stopped:
        print("kt46va32.corpus: interrupted; run again to code the rest", file=sys.stderr)
        return 128 + getattr(stopped, "number", signal.SIGINT)
    except ClusterLost as lost:
        print(f"kt46va32.corpus: lost the Dask cluster: {lost}; run again to code the rest",
              file=sys.stderr)
        return EXIT_CLUSTER_LOST
    except Refused as refused:
        print(f"kt46va32.corpus: {refused}", file=sys.stderr)
        return EXIT_USAGE
    except (ValueError, OSError, RuntimeError) as error:
        print(f"kt46va32.corpus: {_one_line(error)}", file=sys.stderr)
        return EXIT_FAILED
    if options.dry_run:
        for relative in summary.dry_run_files:
            sys.stdout.buffer.write(os.fsencode(relative) + b"\n")
        print(f"{summary.total} files: {len(summary.dry_run_files)} to code, {summary.skipped} "
              "done before (a dry run: nothing was coded)", file=sys.stderr)
        return 0
    if not options.quiet:
        print(summary.text(), file=sys.stderr)
    return 0 if summary.succeeded else EXIT_FAILED


if __name__ == "__main__":
    # Run as the package's module, so that the workers find code_file by its name.
    from kt46va32 import corpus

    sys.exit(corpus.main())
