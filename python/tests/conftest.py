"""Shared fixtures: the command-line tool the module is compared with, and real speech."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
import soundfile

TOOL = os.environ.get("KT46VA_TOOL", "")
SPEECH_CLIP = os.environ.get("KT46VA_SPEECH_CLIP", "")


@pytest.fixture(scope="session")
def speech() -> np.ndarray:
    """About ten seconds of real speech: int16 samples at 8000 Hz."""
    samples, rate = soundfile.read(SPEECH_CLIP, dtype="int16")
    assert rate == 8000
    return samples


class Tool:
    """Runs kt46va on files in a temporary folder."""

    def __init__(self, folder: Path):
        self.folder = folder

    def run(self, *arguments: str) -> None:
        subprocess.run([TOOL, *arguments, "-q"], check=True, timeout=120)

    def path(self, name: str) -> str:
        return str(self.folder / name)

    def write_raw(self, samples: np.ndarray, name: str = "in.raw") -> str:
        path = self.path(name)
        samples.astype("<i2").tofile(path)
        return path

    def read_raw(self, path: str) -> np.ndarray:
        return np.fromfile(path, dtype="<i2").astype(np.int16)

    def write_wav(self, signal: np.ndarray, rate: int, name: str = "in.wav") -> str:
        path = self.path(name)
        soundfile.write(path, signal, rate, subtype="PCM_16")
        return path

    def encode(self, input_path: str, *options: str) -> bytes:
        out = self.path("out.g729")
        self.run("encode", *options, input_path, out)
        return Path(out).read_bytes()

    def decode(self, bitstream: bytes, *options: str) -> np.ndarray:
        path = self.path("in.bits")
        Path(path).write_bytes(bitstream)
        out = self.path("out.raw")
        self.run("decode", "--raw", *options, path, out)
        return self.read_raw(out)

    def roundtrip(self, input_path: str, *options: str) -> np.ndarray:
        """Headerless samples in and out, or a WAV file in and out."""
        if input_path.endswith(".wav"):
            out = self.path("out.wav")
            self.run("roundtrip", *options, input_path, out)
            return soundfile.read(out, dtype="int16")[0]
        out = self.path("out.raw")
        self.run("roundtrip", "--raw", *options, input_path, out)
        return self.read_raw(out)


@pytest.fixture
def tool(tmp_path: Path) -> Tool:
    assert TOOL, "KT46VA_TOOL names the kt46va tool"
    return Tool(tmp_path)


def g192(frames: bytes, lost: np.ndarray) -> bytes:
    """The frames as G.192 words, a lost frame as the lost sync word with no bits."""
    words = []
    for index, is_lost in enumerate(lost):
        if is_lost:
            words += [0x6B20, 0]
            continue
        bits = np.unpackbits(np.frombuffer(frames[10 * index : 10 * index + 10], np.uint8))
        words += [0x6B21, 80] + [0x0081 if bit else 0x007F for bit in bits]
    return np.array(words, dtype="<u2").tobytes()
