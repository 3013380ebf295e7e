"""The settings of a corpus run that decide the contents of its outputs."""

from __future__ import annotations

import dataclasses

# What coding gives: a round trip as audio of the same kind, or the coded frames.
TARGETS = ("roundtrip", "g729", "g192")
# Encoder levels and concealments, by the names the codec gives them.
QUALITIES = ("standard", "high", "best")
CONCEALMENTS = ("standard", "enhanced")


class Refused(ValueError):
    """A run that cannot go ahead as asked: settings that exclude each other, or that differ
    from those OUT was coded with."""


@dataclasses.dataclass(frozen=True)
class Options:
    """How every file of a run is coded: the settings that decide the contents of OUT."""

    to: str = "roundtrip"
    loss: float = 0.0
    burst: bool = False
    seed: int = 0
    quality: str = "standard"
    concealment: str = "standard"

    def check(self) -> None:
        if self.to not in TARGETS:
            raise Refused(f"to: expected one of {', '.join(TARGETS)}, got {self.to!r}")
        if not 0.0 <= self.loss <= 100.0:
            raise Refused(f"loss: expected a percentage from 0 to 100, got {self.loss}")
        if not 0 <= self.seed < 2**64:
            raise Refused(f"seed: expected an integer from 0 to 2**64 - 1, got {self.seed}")
        if self.quality not in QUALITIES:
            raise Refused(f"quality: expected one of {', '.join(QUALITIES)}, got {self.quality!r}")
        if self.concealment not in CONCEALMENTS:
            raise Refused(f"concealment: expected one of {', '.join(CONCEALMENTS)}, "
                          f"got {self.concealment!r}")
        if self.burst and self.loss == 0.0:
            raise Refused("burst: bursts of lost frames need a loss rate (--loss PCT)")
        if self.to == "g729" and self.loss > 0.0:
            raise Refused(
                "loss: plain g729 frames cannot mark a frame lost; use --to g192 for coded "
                "frames with losses"
            )
        if self.to != "roundtrip" and self.concealment != "standard":
            raise Refused("concealment: only a round trip decodes; coded frames are not concealed")
