"""The files of a corpus run: found under IN or named in a list; and where each output goes."""

from __future__ import annotations

import dataclasses
import hashlib
import os
from pathlib import Path
from typing import Optional

from ._corpus_options import Refused

# Names the soundfile module reads, by their extension.
AUDIO_EXTENSIONS = frozenset(
    ".wav .wave .flac .ogg .oga .opus .mp3 .aif .aiff .aifc .au .snd .caf .w64 .rf64 .voc "
    ".sd2 .ircam .sf .nist .sph .paf .pvf .xi .htk .svx .8svx .mat4 .mat5 .mpc .avr .wve".split()
)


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
