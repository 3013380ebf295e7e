"""What an OUT of a corpus run records: the settings its files were coded with, and a manifest
with one line per file."""

from __future__ import annotations

import dataclasses
import json
import os
from pathlib import Path
from typing import Optional

from ._corpus_coding import _one_line, _write_through_temporary
from ._corpus_options import Options, Refused

# The settings that decided the contents of OUT, and one JSON line per file coded into it.
SETTINGS_NAME = "kt46va-corpus-settings.json"
MANIFEST_NAME = "kt46va-corpus-manifest.jsonl"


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
