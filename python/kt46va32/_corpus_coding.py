"""What a worker of a corpus run does: codes files block by block, and says what became of each."""

from __future__ import annotations

import dataclasses
import os
import signal
import uuid
from pathlib import Path
from typing import Callable, Iterator, Optional

import numpy as np

from ._corpus_files import file_seed, output_path
from ._corpus_options import Options

# Temporary outputs end in this until they are complete and renamed.
PART_SUFFIX = ".kt46va-part"
# Samples per channel read from a file at a time, so that a worker's memory does not grow with it.
BLOCK_FRAMES = 1 << 16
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
                                              seed, options.quality, options.concealment)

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
            encoder = _codec._EncodeBlocks(rate, options.quality)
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


def _with_codec_lines(result: FileResult, lines: list) -> FileResult:
    """The codec's own lines ("warning LSP Low", with how often) among the file's warnings."""
    if not lines:
        return result
    warnings = result.warnings + tuple(lines)
    record = result.record and dict(result.record, warnings=list(warnings))
    return dataclasses.replace(result, warnings=warnings, record=record)


def code_file(in_dir: str, out_dir: str, relative: str, options: Options) -> FileResult:
    """Codes one file; what goes wrong is returned as the reason of a failure, not raised."""
    import warnings

    import kt46va32

    source = Path(in_dir) / relative
    target = output_path(Path(out_dir), relative, options.to)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", kt46va32.CodecWarning)
        result = _code_file(source, target, relative, options)
    lines = [str(warning.message) for warning in caught
             if issubclass(warning.category, kt46va32.CodecWarning)]
    return _with_codec_lines(result, lines)


def _code_file(source: Path, target: Path, relative: str, options: Options) -> FileResult:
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


def _ignore_interrupts() -> None:
    # Ctrl-C on a terminal reaches every process of the group; the run stops its workers itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
