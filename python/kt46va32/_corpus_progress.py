"""Progress of a corpus run: a bar on a terminal, or a plain line now and then."""

from __future__ import annotations

import time
from typing import Optional, TextIO

# How often a plain progress line is printed where standard error is not a terminal.
PLAIN_PROGRESS_SECONDS = 10.0


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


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

    def update(self, summary, done: int, bytes_done: int, final: bool = False) -> None:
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
