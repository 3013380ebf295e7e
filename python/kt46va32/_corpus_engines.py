"""Where a corpus run codes its files: a Dask cluster (local, existing, or the caller's), or a pool
of processes without Dask; and how it notices that a cluster has gone."""

from __future__ import annotations

import concurrent.futures
import logging
import os
import signal
import time
from typing import Optional, TextIO

from ._corpus_coding import FileResult, _ignore_interrupts, _one_line, code_files
from ._corpus_progress import _duration

# Files smaller than this travel together, up to this size or BATCH_FILES files per task: Dask
# spends a few milliseconds of processor time on each task, as long as a short file takes.
BATCH_BYTES = 1 << 20
BATCH_FILES = 32
# How long a run waits for a Dask cluster that has no workers before it gives up.
NO_WORKER_SECONDS = 60.0


class ClusterLost(RuntimeError):
    """The Dask cluster went away: its scheduler, or every worker for NO_WORKER_SECONDS."""


def _lost_worker_reason(error: BaseException) -> str:
    if type(error).__name__ == "KilledWorker":
        return ("its worker died while coding it, on every try: most often it ran out of memory "
                "(--memory-limit gives each worker more)")
    return f"its worker failed: {_one_line(error)}"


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
            done = wait(list(pending), timeout=self.POLL_SECONDS,
                        return_when="FIRST_COMPLETED").done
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
            remote = distributed.Client(scheduler,
                                        scheduler_file=scheduler_file and str(scheduler_file))
        except (OSError, TimeoutError, ValueError) as error:
            where = scheduler or scheduler_file
            raise RuntimeError(
                f"cannot reach the Dask scheduler {where}: {_one_line(error)}") from None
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
