"""The corpus tool on a Dask cluster started by hand, as on shared machines: paths resolved where
the run starts, the ways of naming the scheduler, and a cluster that goes away."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from kt46va32 import corpus

distributed = pytest.importorskip("distributed")

from test_corpus import copy_files, files_under, make_tree  # noqa: E402


class HandStartedCluster:
    """A scheduler and two workers in processes of their own, the workers in a folder of their
    own, as 'dask scheduler' and 'dask worker' run them."""

    def __init__(self, folder: Path, workers_folder: Path):
        self.scheduler_file = folder / "scheduler.json"
        self.scheduler = self._start(
            "dask_scheduler", "--port", "0", "--dashboard-address", ":0",
            "--scheduler-file", str(self.scheduler_file), cwd=folder)
        deadline = time.monotonic() + 60
        while not self.scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.address = json.loads(self.scheduler_file.read_text())["address"]
        self.workers = self._start(
            "dask_worker", "--scheduler-file", str(self.scheduler_file), "--nworkers", "2",
            "--nthreads", "1", cwd=workers_folder)
        with distributed.Client(self.address) as client:
            client.wait_for_workers(2, timeout=60)

    @staticmethod
    def _start(program, *arguments, cwd):
        return subprocess.Popen([sys.executable, "-m", f"distributed.cli.{program}", *arguments],
                                cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    @staticmethod
    def stop(process) -> None:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=60)

    def close(self) -> None:
        self.stop(self.workers)
        self.stop(self.scheduler)


@pytest.fixture
def cluster(tmp_path):
    # The workers' own folder holds an IN of the same name with other recordings, which they
    # would read if they resolved the run's relative paths themselves.
    decoy = tmp_path / "workers"
    (decoy / "in").mkdir(parents=True)
    (decoy / "in" / "a.wav").write_bytes(b"not the recording the run means")
    started = HandStartedCluster(tmp_path, decoy)
    yield started
    started.close()


@pytest.fixture(scope="module")
def tree(tmp_path_factory, speech):
    return make_tree(tmp_path_factory.mktemp("corpus") / "in", speech)


def command(*arguments):
    return [sys.executable, "-m", "kt46va32.corpus", *arguments]


def test_relative_paths_and_each_way_of_naming_the_scheduler(tree, cluster, tmp_path):
    copy_files(tree, tmp_path / "in", ["a.wav", "d.aiff"])
    environment = dict(os.environ)
    ways = {
        "address": (["--scheduler", cluster.address], environment),
        "file": (["--scheduler-file", str(cluster.scheduler_file)], environment),
        "environment": ([], dict(environment, DASK_SCHEDULER_ADDRESS=cluster.address)),
    }
    outputs = {}
    for way, (arguments, env) in ways.items():
        done = subprocess.run(command(*arguments, "in", f"out-{way}"), cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        lines = done.stderr.splitlines()
        assert lines[0].startswith("kt46va32.corpus: Dask dashboard at http"), way
        assert "2 coded, 0 done before, 0 failed" in lines[1]
        assert lines[1].endswith("on a Dask cluster of 2 workers"), way
        outputs[way] = files_under(tmp_path / f"out-{way}")
    assert set(outputs["address"]) == {"a.wav", "d.aiff"}
    assert outputs["address"] == outputs["file"] == outputs["environment"]


def test_a_lost_scheduler_ends_the_run_in_one_line_with_its_own_status(cluster, tmp_path, speech):
    import soundfile

    folder = tmp_path / "many"
    folder.mkdir()
    for index in range(200):
        soundfile.write(folder / f"{index:03d}.wav", speech[index * 400 :], 8000,
                        subtype="PCM_16")
    out = tmp_path / "out"
    running = subprocess.Popen(command("--scheduler", cluster.address, str(folder), str(out)),
                               stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not list(out.glob("*.wav")) and time.monotonic() < deadline:
        time.sleep(0.01)
    cluster.stop(cluster.scheduler)
    _, errors = running.communicate(timeout=120)
    assert running.returncode == corpus.EXIT_CLUSTER_LOST == 3, errors
    assert errors.splitlines()[1:] == [
        f"kt46va32.corpus: lost the Dask cluster: the scheduler {cluster.address} is gone; run "
        "again to code the rest"]
    summary = json.loads((out / corpus.SUMMARY_NAME).read_text())
    assert summary["cluster_lost"] == f"the scheduler {cluster.address} is gone"
    assert summary["coded"] < 200


def test_a_cluster_without_workers_ends_the_run_after_a_while(tree, cluster, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav"])
    with distributed.Client(cluster.address) as client:
        cluster.stop(cluster.workers)
        deadline = time.monotonic() + 60
        while client.nthreads() and time.monotonic() < deadline:
            time.sleep(0.1)
        start = time.monotonic()
        with pytest.raises(corpus.ClusterLost, match="no Dask worker for 2 s"):
            corpus.run(given, tmp_path / "out", client, no_worker_seconds=2.0, notice=None)
        assert time.monotonic() - start < 30
    summary = json.loads((tmp_path / "out" / corpus.SUMMARY_NAME).read_text())
    assert summary["cluster_lost"] == "no Dask worker for 2 s"
