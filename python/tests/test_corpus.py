"""The corpus tool over a small tree: equal to the tool, independent of the workers, resumable,
with a record of its settings and files, and whatever files and names it meets."""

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


def read_manifest(out: Path) -> dict:
    lines = (out / corpus.MANIFEST_NAME).read_text().splitlines()
    return {record["input"]: record for record in map(json.loads, lines)}


def test_the_manifest_has_a_line_per_coded_file_that_describes_it(tree, client, tmp_path):
    out = tmp_path / "out"
    corpus.run(tree, out, client, to="g192", loss=20.0, burst=True, seed=4, notice=None)
    records = read_manifest(out)
    assert records.keys() == {relative for relative, *_ in AUDIO_FILES}
    for relative, rate, channels, _, _, seconds in AUDIO_FILES:
        record = records[relative]
        assert record["output"] == relative + ".g192"
        assert record["seconds"] == pytest.approx(seconds, abs=1 / rate)
        assert record["seed"] == corpus.file_seed(4, relative)
        assert (record["quality"], record["concealment"], record["warnings"]) == (
            "standard", "standard", [])
        # The frames written, and those marked lost, are the manifest's.
        frames, lost = kt46va32.read_bitstream((out / record["output"]).read_bytes())
        assert (record["frames"], record["frames_lost"]) == (len(lost), int(lost.sum()))
        assert 0 < record["frames_lost"] < record["frames"]


def test_a_round_trip_records_the_frames_its_channel_lost(tree, client, tmp_path):
    out = tmp_path / "out"
    corpus.run(tree, out, client, loss=10.0, seed=2, notice=None)
    record = read_manifest(out)["a.wav"]
    # 2.5 s is 250 frames, and one more carries the last 5 ms through the codec's delay.
    assert record["frames"] == 251
    lost = kt46va32._codec._lost_frames(251, 10.0, False, corpus.file_seed(2, "a.wav"))
    assert record["frames_lost"] == int(lost.sum())


def copy_files(tree: Path, folder: Path, names) -> Path:
    folder.mkdir(parents=True)
    for name in names:
        (folder / name).write_bytes((tree / name).read_bytes())
    return folder


def test_a_resume_with_other_settings_is_refused_unless_overwriting(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav", "d.aiff"])
    out = tmp_path / "out"
    corpus.run(given, out, client, notice=None)
    with pytest.raises(corpus.Refused) as refused:
        corpus.run(given, out, client, loss=20.0, seed=9, notice=None)
    assert str(refused.value) == (
        f"{out} was coded with loss 0.0, seed 0; this run asks for loss 20.0, seed 9: run "
        "with the same settings, or with --overwrite to code every file again")
    with pytest.raises(corpus.Refused, match="quality standard; this run asks for quality best"):
        corpus.run(given, out, client, quality="best", notice=None)

    again = corpus.run(given, out, client, loss=20.0, seed=9, overwrite=True, notice=None)
    assert (again.coded, again.skipped) == (2, 0)
    settings = json.loads((out / corpus.SETTINGS_NAME).read_text())
    assert (settings["loss"], settings["seed"]) == (20.0, 9)
    assert {record["seed"] for record in read_manifest(out).values()} == {
        corpus.file_seed(9, "a.wav"), corpus.file_seed(9, "d.aiff")}
    heard = soundfile.read(out / "a.wav", dtype="int16")[0]
    given_samples, rate = soundfile.read(given / "a.wav", dtype="int16")
    expected = kt46va32.roundtrip(given_samples, rate, loss=20.0, seed=corpus.file_seed(9, "a.wav"))
    np.testing.assert_array_equal(heard, expected)


def test_outputs_without_a_record_of_their_settings_are_not_taken_as_done(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav"])
    out = tmp_path / "out"
    corpus.run(given, out, client, notice=None)
    (out / corpus.SETTINGS_NAME).unlink()
    with pytest.raises(corpus.Refused, match="outputs .a.wav. of a run that recorded no settings"):
        corpus.run(given, out, client, notice=None)


def test_files_coded_but_not_recorded_are_recorded_as_done_before(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav", "d.aiff"])
    out = tmp_path / "out"
    corpus.run(given, out, client, notice=None)
    # As a run that was stopped between a worker's rename and the line of the manifest leaves it.
    lines = (out / corpus.MANIFEST_NAME).read_text().splitlines()
    kept = [line for line in lines if json.loads(line)["input"] != "d.aiff"]
    (out / corpus.MANIFEST_NAME).write_text("\n".join(kept) + '\n{"input": "cut sho')
    again = corpus.run(given, out, client, notice=None)
    assert (again.coded, again.skipped) == (0, 2)
    assert read_manifest_lenient(out).keys() == {"a.wav", "d.aiff"}


def read_manifest_lenient(out: Path) -> dict:
    records = {}
    for line in (out / corpus.MANIFEST_NAME).read_text().splitlines():
        try:
            records[json.loads(line)["input"]] = line
        except ValueError:
            continue
    return records


def cut(data: bytes, share: float) -> bytes:
    return data[: int(len(data) * share)]


def test_truncated_files_are_coded_as_far_as_they_go_as_the_tool_codes_them(
    tool, tree, client, tmp_path
):
    given = tmp_path / "in"
    given.mkdir()
    (given / "short.wav").write_bytes(cut((tree / "a.wav").read_bytes(), 0.4))
    (given / "cut.flac").write_bytes(cut((tree / "nested/b.flac").read_bytes(), 0.5))
    out = tmp_path / "out"
    summary = corpus.run(given, out, client, notice=None)
    assert (summary.coded, summary.failures) == (2, [])
    warnings = dict(summary.warnings)
    assert warnings["short.wav"].startswith("the file is cut short: its header promises 40000 "
                                            "bytes of samples, it holds ")
    assert warnings["cut.flac"].startswith("the file is cut short: its header promises 32000 "
                                           "samples, it holds ")
    written = json.loads((out / corpus.SUMMARY_NAME).read_text())["warnings"]
    assert {entry["path"]: entry["warning"] for entry in written} == warnings
    assert {path: record["warnings"] for path, record in read_manifest(out).items()} == {
        path: [warning] for path, warning in warnings.items()}
    # The tool gives the same samples and says the same.
    ours = soundfile.read(out / "short.wav", dtype="int16")[0]
    expected = tool.path("short-heard.wav")
    said = subprocess.run([os.environ["KT46VA_TOOL"], "roundtrip", str(given / "short.wav"),
                           expected], capture_output=True, text=True, check=True)
    assert f"{given / 'short.wav'}: {warnings['short.wav']}" in said.stderr
    np.testing.assert_array_equal(ours, soundfile.read(expected, dtype="int16")[0])
    said = subprocess.run([os.environ["KT46VA_TOOL"], "encode", str(given / "cut.flac"),
                           tool.path("cut.g729")], capture_output=True, text=True, check=True)
    assert warnings["cut.flac"] in said.stderr


def test_any_name_the_file_system_holds_is_coded_under_the_same_name(tree, client, tmp_path):
    given = tmp_path / "in"
    given.mkdir()
    latin1 = os.fsdecode(b"caf\xe9 \x01.wav")  # not UTF-8, with a control character
    (given / latin1).write_bytes((tree / "a.wav").read_bytes())
    (given / "line\nbreak.wav").write_bytes((tree / "a.wav").read_bytes())
    out = tmp_path / "out"
    summary = corpus.run(given, out, client, loss=10.0, notice=None)
    assert (summary.coded, summary.failures) == (2, [])
    assert sorted(os.listdir(os.fsencode(out))) == sorted(
        [b"caf\xe9 \x01.wav", b"line\nbreak.wav", corpus.MANIFEST_NAME.encode(),
         corpus.SETTINGS_NAME.encode(), corpus.SUMMARY_NAME.encode()])
    assert read_manifest(out)[latin1]["seed"] == corpus.file_seed(0, latin1)
    # The seed comes from the bytes of the name.
    digest = __import__("hashlib").blake2b(b"0\0caf\xe9 \x01.wav", digest_size=8).digest()
    assert corpus.file_seed(0, latin1) == int.from_bytes(digest, "little")


def test_linked_folders_are_followed_once_and_loops_counted(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav"])
    elsewhere = copy_files(tree, tmp_path / "elsewhere", ["d.aiff"])
    (given / "linked").symlink_to(elsewhere)
    (given / "loop").symlink_to(given)  # back to IN itself
    (elsewhere / "back").symlink_to(elsewhere)
    out = tmp_path / "out"
    summary = corpus.run(given, out, client, notice=None)
    assert summary.total == summary.coded == 2
    assert sorted(read_manifest(out)) == ["a.wav", "linked/d.aiff"]
    assert summary.folders_seen_before == 2
    assert "2 linked folders were searched once only" in summary.text()


def test_the_search_never_enters_out_inside_in(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav"])
    out = given / "coded"
    first = corpus.run(given, out, client, notice=None)
    again = corpus.run(given, out, client, notice=None)
    assert first.total == again.total == 1 and again.skipped == 1
    assert [relative for relative, _ in corpus.find_audio_files(given, out).files] == ["a.wav"]


def test_an_input_list_names_the_files_to_code(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav", "d.aiff"])
    listed = tmp_path / "list.txt"
    listed.write_bytes(b"d.aiff\r\n\n" + os.fsencode(given / "missing.wav") + b"\nd.aiff\n")
    summary = corpus.run(given, tmp_path / "out", client, input_list=listed, notice=None)
    assert (summary.total, summary.coded) == (2, 1)
    assert summary.failures == [("missing.wav", "cannot read it: No such file or directory")]
    outside = tmp_path / "outside.txt"
    outside.write_text("../elsewhere.wav\n")
    with pytest.raises(corpus.Refused, match="line 1: ../elsewhere.wav is not a file under"):
        corpus.run(given, tmp_path / "out2", client, input_list=outside, notice=None)


def test_a_dry_run_lists_what_it_would_code_and_writes_nothing(tree, client, tmp_path):
    given = copy_files(tree, tmp_path / "in", ["a.wav", "d.aiff"])
    out = tmp_path / "out"
    corpus.run(given, out, client, input_list=_listing(tmp_path, b"a.wav\n"), notice=None)
    before = files_under(out)
    done = subprocess.run(command("--dry-run", str(given), str(out)), capture_output=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"d.aiff\n"
    assert done.stderr.decode().endswith("2 files: 1 to code, 1 done before (a dry run: nothing "
                                         "was coded)\n")
    assert files_under(out) == before
    refused = subprocess.run(command("--dry-run", "--loss", "3", str(given), str(out)),
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and "asks for loss 3.0" in refused.stderr


def _listing(folder: Path, lines: bytes) -> Path:
    path = folder / "listing.txt"
    path.write_bytes(lines)
    return path


def test_files_go_longest_first_and_short_ones_together():
    files = [("short-a", 10), ("long", 5 * corpus.BATCH_BYTES), ("short-b", 20),
             ("medium", corpus.BATCH_BYTES)]
    assert corpus._batches(files, corpus.BATCH_BYTES) == [
        (["long"], 5 * corpus.BATCH_BYTES), (["medium"], corpus.BATCH_BYTES),
        (["short-b", "short-a"], 30)]
    many = [(f"{index:03d}", 1) for index in range(corpus.BATCH_FILES + 1)]
    assert [len(batch) for batch, _ in corpus._batches(many, corpus.BATCH_BYTES)] == [
        corpus.BATCH_FILES, 1]
    assert [batch for batch, _ in corpus._batches(files, 0)] == [
        ["long"], ["medium"], ["short-b"], ["short-a"]]


def test_away_from_a_terminal_progress_is_a_plain_line_every_few_seconds(tree, client, tmp_path):
    import io

    shown = io.StringIO()
    corpus.run(tree, tmp_path / "out", client, progress=shown, progress_seconds=0.0, notice=None)
    lines = shown.getvalue().split("\n")
    assert lines[-1] == "" and "\r" not in shown.getvalue()
    assert lines[-2].startswith("kt46va32.corpus: 8/8 files, 0.00 h, ")
    assert lines[-2].endswith("x real time, 0 s left")
    # Without a terminal the command line prints such lines; here the run is too short for one.
    done = subprocess.run(command("--workers", "1", str(tree), str(tmp_path / "cli")),
                          capture_output=True, text=True, timeout=120)
    assert "\r" not in done.stderr


@pytest.mark.parametrize("arguments, words", [
    (["--loss", "150"], "argument --loss: expected a percentage from 0 to 100, got 150"),
    (["--loss", "five"], "argument --loss: expected a percentage from 0 to 100, got five"),
    (["--seed", "-1"], "argument --seed: expected an integer from 0 to 2**64 - 1, got -1"),
    (["--to", "g729", "--loss", "5"], "plain g729 frames cannot mark a frame lost"),
    (["--burst"], "burst: bursts of lost frames need a loss rate (--loss PCT)"),
    (["--workers", "0"], "argument --workers: expected 1 or more, got 0"),
    (["--memory-limit", "lots"], "argument --memory-limit: expected a size such as 4GiB"),
    (["--quality", "finest"], "argument --quality: invalid choice: 'finest'"),
    (["--to", "g192", "--concealment", "enhanced"], "concealment: only a round trip decodes"),
    (["--scheduler", "tcp://a:1", "--workers", "2"], "--workers and --memory-limit are for a"),
    (["--scheduler", "tcp://a:1", "--scheduler-file", "f"], "--scheduler and --scheduler-file"),
], ids=lambda value: " ".join(value) if isinstance(value, list) else None)
def test_bad_option_values_exit_with_the_usage_status(tmp_path, arguments, words):
    done = subprocess.run(command(*arguments, str(tmp_path), str(tmp_path / "out")),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and words in done.stderr, done.stderr
    assert not (tmp_path / "out").exists()


def test_the_default_workers_are_the_processors_the_process_may_use():
    first = sorted(os.sched_getaffinity(0))[0]
    script = ("import os; os.sched_setaffinity(0, {%d}); from kt46va32 import corpus; "
              "print(corpus.default_workers())" % first)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True, timeout=60)
    assert done.stdout == "1\n"


def test_ctrl_c_on_a_terminal_stops_a_local_cluster_in_two_lines(tmp_path, speech):
    folder = tmp_path / "in"
    folder.mkdir()
    for index in range(FILES_TO_INTERRUPT):
        soundfile.write(folder / f"{index:02d}.wav", speech[index * 800 :], 8000, subtype="PCM_16")
    out = tmp_path / "out"
    # Ctrl-C reaches every process of the terminal's group: the tool and its workers.
    running = subprocess.Popen(command("--workers", "2", str(folder), str(out)),
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 60
    while not list(out.glob("*.wav")) and time.monotonic() < deadline:
        time.sleep(0.01)
    os.killpg(running.pid, signal.SIGINT)
    _, errors = running.communicate(timeout=60)
    assert running.returncode == 130
    lines = errors.splitlines()
    assert lines[0].startswith("kt46va32.corpus: Dask dashboard at http")
    assert lines[1:] == ["kt46va32.corpus: interrupted; run again to code the rest"]


@pytest.mark.parametrize("quality, concealment", [("high", "standard"), ("best", "enhanced")])
def test_the_encoder_level_and_the_concealment_are_those_of_the_module(
    tree, client, tmp_path, quality, concealment
):
    channel = {"loss": 10.0, "seed": 5, "quality": quality}
    heard = corpus.run(tree, tmp_path / "heard", client, concealment=concealment, notice=None,
                       **channel)
    frames = corpus.run(tree, tmp_path / "frames", client, to="g192", notice=None, **channel)
    assert heard.coded == frames.coded == 6
    given, rate = soundfile.read(tree / "a.wav", dtype="int16")
    seed = corpus.file_seed(5, "a.wav")
    expected = kt46va32.roundtrip(given, rate, loss=10.0, seed=seed, level=quality,
                                  concealment=concealment)
    np.testing.assert_array_equal(soundfile.read(tmp_path / "heard" / "a.wav", dtype="int16")[0],
                                  expected)
    coded, lost = kt46va32.read_bitstream((tmp_path / "frames" / "a.wav.g192").read_bytes())
    arrived = np.frombuffer(kt46va32.encode(given, rate, level=quality), np.uint8).reshape(-1, 10)
    arrived = arrived.copy()
    arrived[lost] = 0
    assert coded == arrived.tobytes()
    record = read_manifest(tmp_path / "heard")["a.wav"]
    assert (record["quality"], record["concealment"]) == (quality, concealment)
    settings = json.loads((tmp_path / "frames" / corpus.SETTINGS_NAME).read_text())
    assert (settings["quality"], settings["concealment"]) == (quality, "standard")
