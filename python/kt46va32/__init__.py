"""G.729 Annex A speech coding (CS-ACELP, 8 kbit/s) of NumPy arrays.

Codec codes a stream in pieces; encode, decode and roundtrip take whole signals at any
sample rate. roundtrip gives what the far end of a G.729 call hears, with frames lost
as in ``kt46va roundtrip``. capture_streams and decode_capture read the RTP streams of
a packet capture of a call, as ``kt46va streams`` and ``kt46va decode`` do.
"""

from ._codec import (
    CODEC_DELAY,
    FRAME_BYTES,
    FRAME_SAMPLES,
    SAMPLE_RATE,
    Codec,
    capture_streams,
    decode,
    decode_capture,
    encode,
    roundtrip,
)

__all__ = [
    "CODEC_DELAY",
    "FRAME_BYTES",
    "FRAME_SAMPLES",
    "SAMPLE_RATE",
    "Codec",
    "capture_streams",
    "decode",
    "decode_capture",
    "encode",
    "roundtrip",
]
