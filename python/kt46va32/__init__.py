"""G.729 Annex A speech coding (CS-ACELP, 8 kbit/s) of NumPy arrays.

Codec codes a stream in pieces; encode, decode and roundtrip take whole signals at any
sample rate. roundtrip gives what the far end of a G.729 call hears, with frames lost
as in ``kt46va roundtrip``. read_bitstream and write_bitstream read and write bitstream
files (plain frames or G.192) as the ``kt46va`` tool does. ``python3 -m kt46va32.corpus``
codes a whole folder tree of recordings, on one machine or a Dask cluster.
"""

from ._codec import (
    CODEC_DELAY,
    FRAME_BYTES,
    FRAME_SAMPLES,
    SAMPLE_RATE,
    Codec,
    decode,
    encode,
    read_bitstream,
    roundtrip,
    write_bitstream,
)

__all__ = [
    "CODEC_DELAY",
    "FRAME_BYTES",
    "FRAME_SAMPLES",
    "SAMPLE_RATE",
    "Codec",
    "decode",
    "encode",
    "read_bitstream",
    "roundtrip",
    "write_bitstream",
]
