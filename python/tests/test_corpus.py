"""The corpus tool over a small tree: equal to the tool, independent of the workers, resumable."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
import soundfile

import kt46va32
from kt46va32 import corpus

distributed = pytest.importorskip("distributed")

# The tree: relative path, sample rate, channels, format, subtype, seconds.
AUDIO_FILES = [
    ("a.wav", 8000, 1, "WAV", "PCM_16", 2.5),
    ("d.aiff", 11025, 1, "AIFF", "PCM_16", 1.5),
    ("nested/b.flac", 16000, 2, "FLAC", "PCM_16", 2.0),
    ("nested/deeper/c.wav", 44100, 1, "WAV", "FLOAT", 1.0),
    ("nested/deeper/f.wav", 48000, 1, "WAV", "PCM_24", 0.5),
    ("e.ogg", 16000, 1, "OGG", "VORBIS", 1.0),
]
BROKEN_FILES = {
    "nested/corrupt.wav": "cannot read it",
    "empty.wav": "holds no audio samples",
}


def speech_at(speech, rate, seconds, start=0):
    """seconds of the speech from start (in seconds), at rate, as floats from -1 to 1."""
    cut = speech[int(start * 8000) : int((start + seconds) * 8000)]
    at_rate = cut if rate == 8000 else kt46va32.decode(kt46va32.encode(cut, 8000), rate)
    return at_rate[: int(seconds * rate)] / 32768.0


def make_tree(folder: Path, speech) -> Path:
    for index, (relative, rate, channels, format_name, subtype, seconds) in enumerate(AUDIO_FILES):
        path = folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        columns = [speech_at(speech, rate, seconds, start=index + 2 * c) for c in range(channels)]
        signal = columns[0] if channels == 1 else np.stack(columns, axis=1)
        soundfile.write(path, signal, rate, format=format_name, subtype=subtype)
    (folder / "nested/corrupt.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(40))
    soundfile.write(folder / "empty.wav", np.zeros(0, np.int16), 8000)
    (folder / "notes.txt").write_text("not audio, not counted\n")
    return folder


@pytest.fixture(scope="module")
def tree(tmp_path_factory, speech):
    return make_tree(tmp_path_factory.mktemp("corpus") / "in", speech)


@pytest.fixture(scope="module")
def client():
    """A LocalCluster of two worker processes, shared by the tests of this file."""
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
        silence_logs=50,
    )
    with distributed.Client(cluster) as dask_client:
        yield dask_client
    cluster.close()


@pytest.fixture(scope="module")
def lossless(tree, client, tmp_path_factory):
    """A round trip of the tree without losses, on the two workers."""
    out = tmp_path_factory.mktemp("lossless") / "out"
    return out, corpus.run(tree, out, client, notice=None)


# Formats whose files hold more than their samples: libsndfile puts a time stamp into the peak
# chunk of float WAV files and a random serial number into Ogg streams.
STAMPED = {"nested/deeper/c.wav", "e.ogg"}


def files_under(folder: Path) -> dict:
    return {
        path.relative_to(folder).as_posix(): path.read_bytes()
        for path in sorted(folder.rglob("*"))
        if path.is_file() and path.suffix not in (".json", ".jsonl")
    }


def contents_under(folder: Path) -> dict:
    """Each file's bytes, or its samples where the format stamps its files."""
    contents = files_under(folder)
    for relative in STAMPED & contents.keys():
        contents[relative] = soundfile.read(folder / relative, dtype="float32")[0].tobytes()
    return contents


def test_every_audio_file_is_coded_and_each_broken_one_named(lossless):
    out, summary = lossless
    assert (summary.total, summary.coded, summary.skipped) == (8, 6, 0)
    assert summary.workers == "a Dask cluster of 2 workers"
    reasons = dict(summary.failures)
    assert reasons.keys() == BROKEN_FILES.keys()
    for path, words in BROKEN_FILES.items():
        assert reasons[path].startswith(words)
    written = json.loads((out / corpus.SUMMARY_NAME).read_text())
    assert written["failed"] == 2 and written["coded"] == 6
    assert {entry["path"] for entry in written["failures"]} == BROKEN_FILES.keys()
    assert set(files_under(out)) == {relative for relative, *_ in AUDIO_FILES}
    assert not summary.succeeded


@pytest.mark.parametrize("relative, rate, channels, format_name, subtype, seconds", AUDIO_FILES)
def test_each_output_keeps_rate_channels_format_and_subtype(
    tree, lossless, relative, rate, channels, format_name, subtype, seconds
):
    out, _ = lossless
    given, written = soundfile.info(str(tree / relative)), soundfile.info(str(out / relative))
    assert (written.samplerate, written.channels) == (rate, channels)
    assert (written.format, written.subtype) == (format_name, subtype)
    assert written.frames == given.frames


def tool_roundtrip(tool, path: Path, rate: int) -> np.ndarray:
    out = tool.path("tool-out.wav")
    tool.run("roundtrip", "--rate", str(rate), str(path), out)
    return soundfile.read(out, dtype="int16")[0]


# Files the tool's 16-bit output can be compared with sample for sample: 16-bit and float ones.
COMPARED = [entry for entry in AUDIO_FILES if entry[4] in ("PCM_16", "FLOAT")]


@pytest.mark.parametrize("relative, rate, channels, format_name, subtype, seconds", COMPARED)
def test_without_losses_each_output_equals_the_tools_roundtrip(
    tool, tree, lossless, relative, rate, channels, format_name, subtype, seconds
):
    out, _ = lossless
    heard = soundfile.read(out / relative, dtype="float64", always_2d=True)[0]
    given = soundfile.read(tree / relative, dtype="float64", always_2d=True)[0]
    for channel in range(channels):
        # The tool mixes channels down, so each channel goes to it as a mono file of its own.
        mono = tool.path(f"channel-{channel}.wav")
        soundfile.write(mono, given[:, channel], rate, subtype=subtype)
        expected = tool_roundtrip(tool, Path(mono), rate)
        ours = np.clip(np.rint(heard[:, channel] * 32768), -32768, 32767).astype(np.int16)
        # The tool gives as many samples as the input has at 8000 Hz, resampled; the corpus
        # keeps the input's length. Where both have samples they are the same.
        common = min(len(expected), len(ours))
        assert abs(len(expected) - len(ours)) <= rate // 8000 + 1
        np.testing.assert_array_equal(ours[:common], expected[:common])


@pytest.mark.parametrize("to", ["g729", "g192"])
def test_coded_frames_equal_what_the_tool_encodes(tool, tree, client, tmp_path, to):
    summary = corpus.run(tree, tmp_path / "out", client, to=to, notice=None)
    assert summary.coded == 6
    for relative in ["a.wav", "nested/b.flac"]:
        expected = tool.path(f"tool.{to}")
        tool.run("encode", "--format", to, str(tree / relative), expected)
        written = tmp_path / "out" / f"{relative}.{to}"
        assert written.read_bytes() == Path(expected).read_bytes()


@pytest.mark.parametrize("to", ["roundtrip", "g192"])
def test_with_losses_one_and_several_workers_give_the_same_bytes(tree, client, tmp_path, to):
    channel = {"to": to, "loss": 15.0, "burst": True, "seed": 7}
    several = corpus.run(tree, tmp_path / "two", client, notice=None, **channel)
    one = corpus.run(tree, tmp_path / "one", workers=1, notice=None, **channel)
    assert several.coded == one.coded == 6
    assert contents_under(tmp_path / "two") == contents_under(tmp_path / "one")


def test_a_files_losses_follow_from_the_seed_and_its_relative_path(tree, client, tmp_path):
    summary = corpus.run(tree, tmp_path / "out", client, loss=20.0, seed=3, notice=None)
    assert summary.coded == 6
    given, rate = soundfile.read(tree / "a.wav", dtype="int16")
    heard = soundfile.read(tmp_path / "out" / "a.wav", dtype="int16")[0]
    seed = corpus.file_seed(3, "a.wav")
    np.testing.assert_array_equal(heard, kt46va32.roundtrip(given, rate, loss=20.0, seed=seed))
    assert corpus.file_seed(3, "a.wav") != corpus.file_seed(3, "d.aiff") != corpus.file_seed(4, "d.aiff")


def test_the_progress_bar_counts_files_and_hours(tree, client, tmp_path):
    import io

    shown = io.StringIO()
    corpus.run(tree, tmp_path / "out", client, progress=shown, notice=None)
    last = shown.getvalue().split("\r")[-1]
    assert last.startswith("[" + "#" * 24 + "] 8/8 files, 0.00 h, ")
    assert "x real time, 0 s left" in last and last.endswith("\n")


def test_a_second_run_skips_everything_done(tree, lossless, client):
    out, _ = lossless
    before = {path: path.stat().st_mtime_ns for path in out.rglob("*.wav")}
    again = corpus.run(tree, out, client, notice=None)
    assert (again.coded, again.skipped, len(again.failures)) == (0, 6, 2)
    assert {path: path.stat().st_mtime_ns for path in out.rglob("*.wav")} == before


def test_the_summary_file_goes_where_asked_in_a_folder_made_for_it(tree, lossless, client, tmp_path):
    out, _ = lossless
    path = tmp_path / "reports" / "run.json"
    again = corpus.run(tree, out, client, summary_file=path, notice=None)
    assert again.summary_file == str(path)
    written = json.loads(path.read_text())
    counts = (written["files"], written["coded"], written["skipped"], written["failed"])
    assert counts == (8, 0, 6, 2) == (again.total, again.coded, again.skipped, len(again.failures))
    assert [entry.name for entry in path.parent.iterdir()] == ["run.json"]


def test_refused_runs(tree, tmp_path):
    with pytest.raises(ValueError, match="holds the input folder"):
        corpus.run(tree, tree)
    with pytest.raises(ValueError, match="holds the input folder"):
        corpus.run(tree, tree.parent)
    with pytest.raises(ValueError, match="plain g729 frames cannot mark a frame lost"):
        corpus.run(tree, tmp_path, to="g729", loss=5.0)
    with pytest.raises(ValueError, match="is not a folder"):
        corpus.run(tmp_path / "missing", tmp_path / "out")


def without_dask(tmp_path: Path) -> dict:
    """An environment in which importing distributed fails, as where Dask is not installed."""
    shadow = tmp_path / "no-dask"
    shadow.mkdir(exist_ok=True)
    (shadow / "distributed.py").write_text("raise ImportError('no Dask here')\n")
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(shadow), environment.get("PYTHONPATH", "")])
    return environment


def command(*arguments):
    return [sys.executable, "-m", "kt46va32.corpus", *arguments]


def test_without_dask_a_process_pool_does_the_work_with_a_notice(tree, lossless, tmp_path):
    done = subprocess.run(command("--workers", "2", str(tree), str(tmp_path / "out")),
                          env=without_dask(tmp_path), capture_output=True, text=True, timeout=60)
    assert done.returncode == 1, done.stderr  # the broken files failed
    lines = done.stderr.splitlines()
    assert lines[0] == ("kt46va32.corpus: Dask is not installed (python3-distributed); "
                        "running on a pool of 2 processes")
    assert "8 files: 6 coded, 0 done before, 2 failed" in lines[1]
    assert any(line.startswith("failed: nested/corrupt.wav: cannot read it") for line in lines)
    assert contents_under(tmp_path / "out") == contents_under(lossless[0])


def test_the_exit_status_says_whether_every_file_was_coded(tree, tmp_path):
    good = tmp_path / "good"
    good.mkdir()
    (good / "a.wav").write_bytes((tree / "a.wav").read_bytes())
    environment = without_dask(tmp_path)
    ok = subprocess.run(command("-q", str(good), str(tmp_path / "out")), env=environment,
                        capture_output=True, text=True, timeout=60)
    assert (ok.returncode, ok.stderr) == (0, "")
    bad = subprocess.run(command("--loss", "500", str(good), str(tmp_path / "out")),
                         env=environment, capture_output=True, text=True, timeout=60)
    assert bad.returncode == 2 and "loss: expected a percentage from 0 to 100" in bad.stderr
    usage = subprocess.run(command("--workers", "0", str(good), str(tmp_path / "out")),
                           env=environment, capture_output=True, text=True, timeout=60)
    assert usage.returncode == 2


FILES_TO_INTERRUPT = 96


@pytest.mark.parametrize("stop, status, dask", [
    (signal.SIGINT, 130, False),
    (signal.SIGTERM, 143, True),
], ids=["Ctrl-C, process pool", "SIGTERM, Dask"])
def test_an_interrupted_run_leaves_only_complete_files_and_resumes(
    tmp_path, speech, stop, status, dask
):
    folder = tmp_path / "in"
    folder.mkdir()
    for index in range(FILES_TO_INTERRUPT):
        soundfile.write(folder / f"{index:02d}.wav", speech[index * 800 :][: 3 * 8000], 8000,
                        subtype="PCM_16")
    out = tmp_path / "out"
    environment = dict(os.environ) if dask else without_dask(tmp_path)
    running = subprocess.Popen(command("--workers", "2", "--loss", "5", str(folder), str(out)),
                               env=environment, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not list(out.glob("*.wav")) and time.monotonic() < deadline:
        time.sleep(0.01)
    running.send_signal(stop)
    _, errors = running.communicate(timeout=60)
    assert running.returncode == status, errors
    assert "interrupted; run again to code the rest" in errors
    assert not [path for path in out.rglob("*") if path.name.endswith(corpus.PART_SUFFIX)]
    kept = files_under(out)
    assert 0 < len(kept) < FILES_TO_INTERRUPT, "the run was interrupted while it worked"
    summary = json.loads((out / corpus.SUMMARY_NAME).read_text())
    # Files that were being coded when the run stopped are finished, but not counted.
    assert summary["interrupted"] and summary["coded"] <= len(kept)

    # The rest, and the whole for comparison, on a process pool: the engine changes nothing.
    environment = without_dask(tmp_path)
    resumed = subprocess.run(command("--workers", "2", "--loss", "5", str(folder), str(out)),
                             env=environment,
                             capture_output=True, text=True, timeout=60)
    assert resumed.returncode == 0, resumed.stderr
    assert (f"{FILES_TO_INTERRUPT - len(kept)} coded, {len(kept)} done before, 0 failed"
            in resumed.stderr)
    whole = subprocess.run(command("-q", "--workers", "2", "--loss", "5", str(folder),
                                   str(tmp_path / "whole")),
                           env=environment, timeout=60)
    assert whole.returncode == 0
    assert files_under(out) == files_under(tmp_path / "whole")
