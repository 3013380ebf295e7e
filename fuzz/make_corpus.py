#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/decoder, fuzz/corpus/encoder and
fuzz/corpus/bitstream, in the record formats that decoder_fuzzer.cpp, encoder_fuzzer.cpp and
bitstream_fuzzer.cpp describe. Run from anywhere; the output is the same every time."""

import math
import pathlib
import random
import struct
import wave

HERE = pathlib.Path(__file__).resolve().parent
VECTORS = HERE.parent / "tests" / "data" / "vectors"
CLIP = HERE.parent / "tests" / "data" / "speech" / "dev-en-000.wav"

WIDTHS = (8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7)


def pack(parameters):
    """The 11 frame parameters as 10 bytes, most significant bit first."""
    bits = 0
    for value, width in zip(parameters, WIDTHS):
        bits = bits << width | (value & ((1 << width) - 1))
    return bits.to_bytes(10, "big")


# The largest pitch gain (bit-stream gain index 5: rows A5 and B15) at the shortest delay:
# P1 = 0 (19 1/3) with its parity bit 1, P2 = 1 (19 2/3).
RUNAWAY_PITCH_FRAME = pack((0, 0, 0, 1, 0, 15, 5, 1, 0, 15, 5))


def decoder_record(frame=None, repeat=1, lost=False, reset=False, flush=False):
    control = (repeat - 1) << 2
    if reset:
        return bytes([3])
    if flush:
        return bytes([1 << 2 | 3])
    if lost:
        return bytes([control | 2])
    return bytes([control]) + frame


def encoder_record(samples, repeat=1, reset=False, lost=False):
    control = (repeat - 1) | (0x10 if reset else 0) | (0x20 if lost else 0)
    return bytes([control]) + struct.pack("<80h", *samples)


def speech_frames(count):
    data = (VECTORS / "enc-speech-1.g729").read_bytes()
    return [data[10 * i:10 * i + 10] for i in range(100, 100 + count)]


def clip_samples(start_frame, count):
    with wave.open(str(CLIP), "rb") as clip:
        clip.setpos(80 * start_frame)
        raw = clip.readframes(80 * count)
    values = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return [list(values[80 * i:80 * i + 80]) for i in range(count)]


def decoder_seeds():
    speech = speech_frames(60)
    crafted = decoder_record(RUNAWAY_PITCH_FRAME, repeat=64) * 2
    tail = b"".join(decoder_record(frame) for frame in speech)
    yield "runaway-pitch-then-speech", crafted + tail
    lossy = b""
    for i, frame in enumerate(speech):
        lossy += decoder_record(lost=True, repeat=3) if i % 11 == 5 else decoder_record(frame)
        if i == 40:
            lossy += decoder_record(reset=True)
    yield "speech-with-losses-and-a-reset", lossy
    # Gaps of 1 to 4 frames, with 20 received frames or fewer between them, so that the
    # receivers hand back both early and late; the stream is flushed inside a gap.
    gaps = b""
    for i, frame in enumerate(speech):
        gaps += decoder_record(frame)
        if i % 23 in (3, 12):
            gaps += decoder_record(lost=True, repeat=1 + i % 4)
        if i == 30:
            gaps += decoder_record(lost=True, repeat=2) + decoder_record(flush=True)
    yield "speech-with-gaps-and-a-flush", gaps
    generator = random.Random(9)
    yield "random-frames", b"".join(
        decoder_record(bytes(generator.randrange(256) for _ in range(10)),
                       repeat=generator.choice((1, 1, 1, 4)))
        for _ in range(40))


def encoder_seeds():
    generator = random.Random(11)
    noise = [[generator.randrange(-32768, 32768) for _ in range(80)] for _ in range(20)]
    tone = [round(32767 * math.sin(2 * math.pi * n / 20)) for n in range(80)]
    yield "noise-then-tone-at-the-shortest-delay", b"".join(
        [encoder_record(frame) for frame in noise] + [encoder_record(tone, repeat=16)] * 8)
    clip = clip_samples(200, 60)
    records = [encoder_record(frame, reset=(i == 30), lost=(i % 13 == 7))
               for i, frame in enumerate(clip)]
    yield "speech-with-a-reset-and-losses", b"".join(records)
    clipped = [[max(-32768, min(32767, 16 * value)) for value in frame] for frame in clip[:30]]
    yield "clipped-speech", b"".join(encoder_record(frame) for frame in clipped)


def swapped(data):
    """16-bit words in the other byte order."""
    return b"".join(data[i + 1:i + 2] + data[i:i + 1] for i in range(0, len(data), 2))


def bitstream_seeds():
    # The control byte: 0 recognises the format, 1 takes plain frames, 2 G.192; the upper six
    # bits are the source's piece size less one.
    g192 = (VECTORS / "dec-speech-loss5.g192").read_bytes()[:164 * 12]
    plain = (VECTORS / "enc-speech-1.g729").read_bytes()[:10 * 40]
    yield "g192-with-lost-frames", bytes([0]) + g192
    yield "g192-big-endian-in-pieces", bytes([7 << 2]) + swapped(g192)
    yield "g192-cut-inside-a-frame", bytes([0]) + g192[:164 * 3 + 77]
    odd = struct.pack("<HH", 0x6B21, 3) + b"\x81\x00" * 3 + struct.pack("<HH", 0x6B20, 0)
    yield "g192-lengths-other-than-80", bytes([0]) + odd + g192[:164 * 2] + g192[:3]
    yield "plain-frames-cut", bytes([0]) + plain + plain[:7]
    yield "plain-frames-given", bytes([1]) + g192[:164 * 2]
    yield "wav-start", bytes([0]) + b"RIFF\x24\x00\x00\x00WAVEfmt " + plain[:20]
    mpeg = (b"\xff\xe3\x18\xc4" + bytes(68)) * 3  # MPEG-2.5 Layer III at 8000 Hz
    yield "mpeg-audio-without-a-tag", bytes([0]) + mpeg


def main():
    for name, seeds in (("decoder", decoder_seeds()), ("encoder", encoder_seeds()),
                        ("bitstream", bitstream_seeds())):
        folder = HERE / "corpus" / name
        folder.mkdir(parents=True, exist_ok=True)
        for seed_name, content in seeds:
            (folder / seed_name).write_bytes(content)


if __name__ == "__main__":
    main()
