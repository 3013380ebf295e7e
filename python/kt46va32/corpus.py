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
import dataclasses
import json
import logging
import os
import signal
import sys
import time
from pathlib import Path
from typing import Optional, TextIO

from ._corpus_coding import (
    PART_SUFFIX, FileResult, _one_line, _write_through_temporary, code_file, code_files,
)
from ._corpus_engines import (
    BATCH_BYTES, BATCH_FILES, NO_WORKER_SECONDS, ClusterLost, _batches, _start_engine,
    default_workers,
)
from ._corpus_files import (
    AUDIO_EXTENSIONS, Found, file_seed, find_audio_files, output_path, read_input_list,
)
from ._corpus_ledger import MANIFEST_NAME, SETTINGS_NAME, Ledger
from ._corpus_options import CONCEALMENTS, QUALITIES, TARGETS, Options, Refused
from ._corpus_progress import PLAIN_PROGRESS_SECONDS, Progress, _duration

SUMMARY_NAME = "kt46va-corpus-summary.json"
# Tasks kept in flight per worker: enough that no worker waits, few enough that a corpus of a
# million files does not become a million futures at once.
TASKS_PER_WORKER = 4
# Exit statuses.
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_CLUSTER_LOST = 3

__all__ = [
    "AUDIO_EXTENSIONS", "BATCH_BYTES", "BATCH_FILES", "CONCEALMENTS", "EXIT_CLUSTER_LOST",
    "EXIT_FAILED", "EXIT_USAGE", "MANIFEST_NAME", "PART_SUFFIX", "QUALITIES", "SETTINGS_NAME",
    "SUMMARY_NAME", "TARGETS", "ClusterLost", "FileResult", "Options", "Refused", "Summary",
    "code_file", "code_files", "default_workers", "file_seed", "find_audio_files", "main",
    "output_path", "read_input_list", "run",
]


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
        stopped = (", cluster lost" if self.cluster_lost
                   else ", interrupted" if self.interrupted else "")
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


def _remove_parts(out_dir: Path) -> None:
    """Temporary outputs left by a run that was stopped before it could remove them."""
    for folder, _, files in os.walk(out_dir):
        for name in files:
            if name.endswith(PART_SUFFIX):
                (Path(folder) / name).unlink(missing_ok=True)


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
        value = -1.0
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


def _memory_size(text: str) -> str:
    try:
        from dask.utils import parse_bytes

        size = parse_bytes(text)
    except ImportError:
        return text
    except ValueError:
        size = 0
    if size <= 0:
        raise argparse.ArgumentTypeError(f"expected a size such as 4GiB or 500MB, got {text}")
    return text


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
    parser.add_argument("--memory-limit", type=_memory_size, metavar="SIZE",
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
    sys.exit(main())
