"""G.729 Annex A speech coding (CS-ACELP, 8 kbit/s) of NumPy arrays.

Codec codes a stream in pieces; encode, decode and roundtrip take whole signals at any
sample rate. roundtrip gives what the far end of a G.729 call hears, with frames lost
as in ``kt46va roundtrip``. read_bitstream and write_bitstream read and write bitstream
files (plain frames or G.192) as the ``kt46va`` tool does; capture_streams and
decode_capture read the RTP streams of a packet capture of a call, as ``kt46va streams``
and ``kt46va decode`` do. ``python3 -m kt46va32.corpus``
codes a whole folder tree of recordings, on one machine or a Dask cluster.
"""

from . import _codec
from ._codec import CODEC_DELAY, FRAME_BYTES, FRAME_SAMPLES, SAMPLE_RATE, CodecWarning, __version__

# The compiled calls check every argument's value with messages of their own. Python functions
# of the same parameters in front of them let Python itself report an argument that is missing,
# unknown or one too many, in one line, where the binding would list its signature and repeat
# the arguments it was given (arrays and all).


def encode(signal, sample_rate, *, level="standard"):
    return _codec.encode(signal, sample_rate, level)


def decode(frames, sample_rate=8000, lost=None, *, concealment="standard"):
    return _codec.decode(frames, sample_rate, lost, concealment)


def roundtrip(signal, sample_rate, loss=0.0, burst=False, seed=None, *, level="standard",
              concealment="standard"):
    return _codec.roundtrip(signal, sample_rate, loss, burst, seed, level, concealment)


def read_bitstream(data, format=None):
    return _codec.read_bitstream(data, format)


def write_bitstream(frames, lost=None, format="g192"):
    return _codec.write_bitstream(frames, lost, format)


def capture_streams(path, payload_type=18):
    return _codec.capture_streams(path, payload_type)


def decode_capture(path, ssrc=None, payload_type=18, source=None, max_gap=60, *,
                   concealment="standard"):
    return _codec.decode_capture(path, ssrc, payload_type, source, max_gap, concealment)


class Codec(_codec.Codec):
    __doc__ = _codec.Codec.__doc__
    __slots__ = ()

    def __init__(self, *, level="standard"):
        _codec.Codec.__init__(self, level)

    def encode(self, samples):
        return _codec.Codec.encode(self, samples)

    def decode(self, frames, lost=None):
        return _codec.Codec.decode(self, frames, lost)

    def conceal(self, frames=1):
        return _codec.Codec.conceal(self, frames)

    def reset_encoder(self):
        return _codec.Codec.reset_encoder(self)

    def reset_decoder(self):
        return _codec.Codec.reset_decoder(self)

    def close(self):
        return _codec.Codec.close(self)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


for _call in (encode, decode, roundtrip, read_bitstream, write_bitstream, capture_streams,
              decode_capture):
    _call.__doc__ = getattr(_codec, _call.__name__).__doc__
for _name in ("__init__", "encode", "decode", "conceal", "reset_encoder", "reset_decoder",
              "close"):
    getattr(Codec, _name).__doc__ = getattr(_codec.Codec, _name).__doc__
del _call, _name

__all__ = [
    "CODEC_DELAY",
    "FRAME_BYTES",
    "FRAME_SAMPLES",
    "SAMPLE_RATE",
    "__version__",
    "Codec",
    "CodecWarning",
    "capture_streams",
    "decode",
    "decode_capture",
    "encode",
    "read_bitstream",
    "roundtrip",
    "write_bitstream",
]
