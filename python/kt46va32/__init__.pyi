import os
from typing import Any, Dict, List, Literal, Optional, Tuple, TypeVar, Union

import numpy as np
import numpy.typing as npt

SAMPLE_RATE: int
FRAME_SAMPLES: int
FRAME_BYTES: int
CODEC_DELAY: int
__version__: str

BytesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]
LostMask = Optional[npt.ArrayLike]
Samples = TypeVar("Samples", np.int16, np.int32, np.float32, np.float64)
Level = Literal["standard", "high", "best"]
Concealment = Literal["standard", "enhanced"]

class CodecWarning(UserWarning): ...

class Codec:
    def __init__(self, *, level: Level = "standard") -> None: ...
    @property
    def level(self) -> Level: ...
    def encode(self, samples: npt.NDArray[np.int16]) -> bytes: ...
    def decode(self, frames: BytesLike, lost: LostMask = None) -> npt.NDArray[np.int16]: ...
    def conceal(self, frames: int = 1) -> npt.NDArray[np.int16]: ...
    def reset_encoder(self) -> None: ...
    def reset_decoder(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Codec": ...
    def __exit__(self, *exception: object) -> None: ...

Signal = Union[
    npt.NDArray[np.int16],
    npt.NDArray[np.int32],
    npt.NDArray[np.float32],
    npt.NDArray[np.float64],
    List[float],
    Tuple[float, ...],
]

def encode(
    signal: Signal,
    sample_rate: float,
    *,
    level: Level = "standard",
) -> bytes: ...
def decode(
    frames: BytesLike,
    sample_rate: float = 8000,
    lost: LostMask = None,
    *,
    concealment: Concealment = "standard",
) -> npt.NDArray[np.int16]: ...
def roundtrip(
    signal: npt.NDArray[Samples],
    sample_rate: float,
    loss: float = 0.0,
    burst: bool = False,
    seed: Optional[int] = None,
    *,
    level: Level = "standard",
    concealment: Concealment = "standard",
) -> npt.NDArray[Samples]: ...
def read_bitstream(
    data: BytesLike, format: Optional[str] = None
) -> Tuple[bytes, npt.NDArray[np.bool_]]: ...
def write_bitstream(
    frames: BytesLike, lost: LostMask = None, format: str = "g192"
) -> bytes: ...
def capture_streams(
    path: Union[str, os.PathLike[str], BytesLike], payload_type: int = 18
) -> List[Dict[str, Any]]: ...
def decode_capture(
    path: Union[str, os.PathLike[str], BytesLike],
    ssrc: Union[int, str, None] = None,
    payload_type: int = 18,
    source: Optional[str] = None,
    max_gap: float = 60,
    *,
    concealment: Concealment = "standard",
) -> Tuple[npt.NDArray[np.int16], Dict[str, Any]]: ...
