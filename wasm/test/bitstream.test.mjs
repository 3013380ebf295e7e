// Reading and writing the two bitstream formats: hand-made streams with known bits, damaged and
// cut streams, big-endian G.192, audio files, and reference streams read as the command-line
// tool reads them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { importPackage, samplesDigest, samplesFromBytes } from './support.mjs';

const { createCodec, readBitstream, writeG192 } = await importPackage();

const SYNC_GOOD = 0x6b21;
const SYNC_LOST = 0x6b20;

// A G.192 stream from frames given as [sync, length, bit words...].
function g192(...frames) {
    const words = frames.flat();
    const bytes = new Uint8Array(2 * words.length);
    words.forEach((word, i) => {
        bytes[2 * i] = word & 0xff;
        bytes[2 * i + 1] = word >> 8;
    });
    return bytes;
}

// One frame's 80 bit words, 0x0081 where bits has a 1 and the given zero word elsewhere.
function bitWords(ones, zero = 0x007f) {
    return Array.from({ length: 80 }, (_, bit) => (ones.includes(bit) ? 0x0081 : zero));
}

function frameBytes(...bytes) {
    const frame = new Uint8Array(10);
    frame.set(bytes);
    return frame;
}

describe('reading G.192', () => {
    const cases = [
        {
            name: 'the first bit is the top bit of byte 0 and the last the bottom bit of byte 9',
            stream: g192([SYNC_GOOD, 80, ...bitWords([0, 9, 79])]),
            frames: [frameBytes(0x80, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x01)],
            lost: [false],
        },
        {
            name: 'any bit word but 0x0081 reads as 0',
            stream: g192([SYNC_GOOD, 80, ...bitWords([8], 0x0000)]),
            frames: [frameBytes(0, 0x80)],
            lost: [false],
        },
        {
            name: 'the lost-frame sync word marks a lost frame, whose bytes are zero',
            stream: g192([SYNC_GOOD, 80, ...bitWords([1])], [SYNC_LOST, 80, ...bitWords([1])]),
            frames: [frameBytes(0x40), frameBytes()],
            lost: [false, true],
        },
        {
            name: 'a frame of another length is lost and the next is read after it',
            stream: g192([SYNC_GOOD, 0], [SYNC_GOOD, 3, 0x81, 0x81, 0x81], [SYNC_GOOD, 80, ...bitWords([7])]),
            frames: [frameBytes(), frameBytes(), frameBytes(0x01)],
            lost: [true, true, false],
        },
    ];
    for (const { name, stream, frames, lost } of cases) {
        test(name, () => {
            const read = readBitstream(stream);
            assert.equal(read.format, 'g192');
            assert.deepEqual(read.frames, Uint8Array.from(frames.flatMap((frame) => [...frame])));
            assert.deepEqual(read.lost, lost);
        });
    }
});

describe('reading plain frames', () => {
    test('bytes without a G.192 header are frames back to back', () => {
        const bytes = Uint8Array.from({ length: 30 }, (_, i) => i);
        const read = readBitstream(bytes);
        assert.equal(read.format, 'g729');
        assert.deepEqual(read.frames, bytes);
        assert.deepEqual(read.lost, [false, false, false]);
    });

    test('a sync word followed by a length above 80 is read as plain frames', () => {
        const bytes = Uint8Array.from([0x21, 0x6b, 81, 0, 1, 2, 3, 4, 5, 6]);
        assert.equal(readBitstream(bytes).format, 'g729');
    });

    test('an empty file is refused: it holds no frames', () => {
        assert.throws(() => readBitstream(new Uint8Array(0), { name: 'empty.g729' }), {
            name: 'RangeError', code: 'KT46VA_EMPTY', message: 'empty.g729: is empty: it holds no frames',
        });
    });
});

describe('damaged streams', () => {
    const good = [SYNC_GOOD, 80, ...bitWords([])];
    const cases = [
        ['a wrong sync word', g192(good, [0x1234, 80]), /^readBitstream: no G.192 sync word at byte offset 164$/],
        ['a frame cut short', g192(good).subarray(0, 100), /ends inside the frame at byte offset 0 \(80 words announced\); it holds no whole frame/],
        ['plain frames shorter than one frame', new Uint8Array(9), /9 bytes is not a whole number of 10-byte frames: 9 bytes left over at byte offset 0; it holds no whole frame/],
    ];
    for (const [name, bytes, message] of cases) {
        test(`${name} throws a RangeError`, () => {
            assert.throws(() => readBitstream(bytes), (error) => error instanceof RangeError && message.test(error.message));
        });
    }

    test('bytes that are not a Uint8Array throw a TypeError', () => {
        assert.throws(() => readBitstream([1, 2, 3]), { name: 'TypeError', message: /bytes must be a Uint8Array, not Array/ });
    });
});

// A stream that ends inside a frame keeps its whole frames and says what was left out, as the
// command-line tool does.
describe('streams cut inside a frame', () => {
    const good = [SYNC_GOOD, 80, ...bitWords([3])];
    const cases = [
        {
            name: 'plain frames with bytes left over',
            bytes: Uint8Array.from({ length: 25 }, (_, i) => i + 1),
            format: 'g729',
            count: 2,
            warning: 'readBitstream: 25 bytes is not a whole number of 10-byte frames: 5 bytes left over at byte offset 20; the 2 whole frames before the cut are kept, its 5 bytes left out',
        },
        {
            name: 'plain frames with one byte left over',
            bytes: new Uint8Array(11),
            format: 'g729',
            count: 1,
            warning: 'readBitstream: 11 bytes is not a whole number of 10-byte frames: 1 byte left over at byte offset 10; the 1 whole frame before the cut is kept, its 1 byte left out',
        },
        {
            name: 'a G.192 header cut short',
            bytes: g192(good, good).subarray(0, 164 + 2),
            format: 'g192',
            count: 1,
            warning: 'readBitstream: G.192 stream ends inside a frame header at byte offset 164; the 1 whole frame before the cut is kept, its 2 bytes left out',
        },
        {
            name: 'a G.192 frame cut short',
            bytes: g192(good, good, good).subarray(0, 2 * 164 + 100),
            format: 'g192',
            count: 2,
            warning: 'readBitstream: G.192 stream ends inside the frame at byte offset 328 (80 words announced); the 2 whole frames before the cut are kept, its 100 bytes left out',
        },
    ];
    for (const { name, bytes, format, count, warning } of cases) {
        test(name, () => {
            const read = readBitstream(bytes);
            assert.equal(read.format, format);
            assert.equal(read.lost.length, count);
            assert.equal(read.frames.length, 10 * count);
            if (format === 'g729') assert.deepEqual(read.frames, bytes.subarray(0, 10 * count));
            else assert.deepEqual(read.frames, Uint8Array.from({ length: 10 * count }, (_, i) => (i % 10 === 0 ? 0x10 : 0)));
            assert.equal(read.warning, warning);
        });
    }

    test('the warning names the input as the options say', () => {
        assert.match(readBitstream(new Uint8Array(25), { name: 'call.g729' }).warning, /^call\.g729: 25 bytes/);
    });
});

describe('G.192 written big-endian', () => {
    test('a long stream is read frame for frame', () => {
        const frames = Uint8Array.from({ length: 1080 * 10 }, (_, i) => (i * 131 + 7) & 0xff);
        const lost = Array.from({ length: 1080 }, (_, n) => n % 17 === 3);
        const little = writeG192(frames, lost);
        const big = new Uint8Array(little.length);
        for (let i = 0; i < little.length; i += 2) {
            big[i] = little[i + 1];
            big[i + 1] = little[i];
        }
        const read = readBitstream(big);
        assert.equal(read.format, 'g192');
        assert.equal(read.lost.length, 1080);
        assert.equal(read.byteOrder, 'big');
        assert.deepEqual(read, { ...readBitstream(little), byteOrder: 'big' });
        assert.equal(readBitstream(little).byteOrder, 'little');
        assert.equal(readBitstream(frames).byteOrder, undefined, 'plain frames have no byte order');
    });
});

// Audio files and captures are refused in this interface's words, unless frames are asked for.
describe('audio files', () => {
    const wav = Uint8Array.from([...'RIFF$\0\0\0WAVEfmt '].map((c) => c.charCodeAt(0)).concat(new Array(24).fill(0)));
    const mpeg = new Uint8Array(3 * 72);
    for (let at = 0; at < mpeg.length; at += 72) mpeg.set([0xff, 0xe3, 0x18, 0xc4], at);
    const cases = [
        ['a WAV file', wav, 'WAV'],
        ['an MP3 without a tag', mpeg, 'MP3'],
        ['an MP3 with a tag', Uint8Array.from([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0, ...mpeg]), 'MP3'],
    ];
    for (const [name, bytes, format] of cases) {
        test(`${name} is refused`, () => {
            assert.throws(() => readBitstream(bytes, { name: 'speech.x' }), {
                name: 'RangeError',
                code: 'KT46VA_AUDIO_FILE',
                format,
                message: `speech.x: looks like an audio file (${format}), not a bitstream; readBitstream reads coded frames (.g729) and G.192 files; encode its samples at 8000 Hz with a codec's encode() (or read it as frames all the same with { format: 'g729' })`,
            });
        });
    }

    // pcap with microsecond, nanosecond and modified times, each in both byte orders, and pcapng.
    const captures = [
        ['pcap', [0xd4, 0xc3, 0xb2, 0xa1]], ['pcap', [0xa1, 0xb2, 0xc3, 0xd4]],
        ['pcap', [0x4d, 0x3c, 0xb2, 0xa1]], ['pcap', [0xa1, 0xb2, 0x3c, 0x4d]],
        ['pcap', [0x34, 0xcd, 0xb2, 0xa1]], ['pcap', [0xa1, 0xb2, 0xcd, 0x34]],
        ['pcapng', [0x0a, 0x0d, 0x0d, 0x0a]],
    ];
    for (const [format, magic] of captures) {
        test(`a ${format} capture starting ${Buffer.from(magic).toString('hex')} is refused with the calls that decode it`, () => {
            const bytes = Uint8Array.from([...magic, ...new Array(36).fill(0)]);
            assert.throws(() => readBitstream(bytes, { name: 'call.cap' }), {
                name: 'RangeError',
                code: 'KT46VA_CAPTURE',
                format,
                message: `call.cap: is a packet capture (${format}), not a bitstream; readBitstream reads coded frames (.g729) and G.192 files; decode a capture with the command-line tool (kt46va decode) or the Python module (kt46va32.decode_capture)`,
            });
            assert.equal(readBitstream(bytes, { format: 'g729' }).lost.length, 4, 'given as frames, it is read as frames');
        });
    }

    test('given as plain frames, a WAV file is read as frames', () => {
        const read = readBitstream(wav, { format: 'g729' });
        assert.equal(read.format, 'g729');
        assert.deepEqual(read.frames, wav);
    });

    test('bad options throw a TypeError', () => {
        assert.throws(() => readBitstream(wav, { format: 'mp3' }), { name: 'TypeError', message: /format must be 'g729' or 'g192', not 'mp3'/ });
        assert.throws(() => readBitstream(wav, { format: 'toString' }), { name: 'TypeError', message: /format must be 'g729' or 'g192'/ });
        assert.throws(() => readBitstream(wav, { name: 5 }), { name: 'TypeError', message: /name must be a string, not number/ });
        assert.throws(() => readBitstream(wav, 'g729'), { name: 'TypeError', message: /options must be an object, not string/ });
    });
});

describe('writing G.192', () => {
    test('what is written reads back, lost frames included', () => {
        const frames = Uint8Array.from({ length: 50 }, (_, i) => (i * 37 + 11) & 0xff);
        const lost = [false, true, false, false, true];
        const read = readBitstream(writeG192(frames, lost));
        const expected = frames.slice();
        expected.fill(0, 10, 20);
        expected.fill(0, 40, 50);
        assert.deepEqual(read, { format: 'g192', byteOrder: 'little', frames: expected, lost });
    });

    test('each frame is 82 words: sync, length and one word a bit', () => {
        const bytes = writeG192(frameBytes(0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x01));
        assert.equal(bytes.length, 164);
        assert.deepEqual([...bytes.subarray(0, 8)], [0x21, 0x6b, 80, 0, 0x81, 0, 0x7f, 0]);
        assert.deepEqual([...bytes.subarray(162)], [0x81, 0]);
    });

    test('bad arguments throw', () => {
        assert.throws(() => writeG192(new Uint8Array(15)), RangeError);
        assert.throws(() => writeG192(new Uint8Array(10), [false, false]), RangeError);
        assert.throws(() => writeG192(new Int16Array(5)), TypeError);
    });
});

// The command-line tool, where it was built, reads the same streams to the same samples: a
// big-endian one and one cut inside a frame.
test('big-endian and cut streams decode as the command-line tool decodes them', { skip: !process.env.KT46VA_TOOL, timeout: 60000 }, async () => {
    const little = new Uint8Array(readFileSync(process.env.KT46VA_REFERENCE_G192));
    const big = little.map((_, i) => little[i ^ 1]);
    const cut = little.subarray(0, little.length - 61);
    const folder = mkdtempSync(join(tmpdir(), 'kt46va-wasm-'));
    const codec = await createCodec();
    try {
        for (const [name, bytes] of [['big.g192', big], ['cut.g192', cut]]) {
            const input = join(folder, name);
            const output = join(folder, `${name}.raw`);
            writeFileSync(input, bytes);
            const read = readBitstream(bytes);
            codec.resetDecoder();
            const decoded = codec.decode(read.frames, read.lost);
            execFileSync(process.env.KT46VA_TOOL, ['decode', '-q', '--raw', input, output], { timeout: 60000, stdio: 'ignore' });
            assert.equal(samplesDigest(decoded), samplesDigest(samplesFromBytes(readFileSync(output))), name);
        }
    } finally {
        codec.close();
        rmSync(folder, { recursive: true, force: true });
    }
});

// The command-line tool, where it was built, reads a reference stream with lost frames the same.
test('a reference stream decodes as the command-line tool decodes it', { skip: !process.env.KT46VA_TOOL, timeout: 60000 }, async () => {
    const stream = process.env.KT46VA_REFERENCE_G192;
    const read = readBitstream(new Uint8Array(readFileSync(stream)));
    assert.ok(read.lost.some((isLost) => isLost), 'the stream has lost frames');
    const codec = await createCodec();
    const decoded = codec.decode(read.frames, read.lost);
    codec.close();

    const folder = mkdtempSync(join(tmpdir(), 'kt46va-wasm-'));
    try {
        const output = join(folder, 'decoded.raw');
        execFileSync(process.env.KT46VA_TOOL, ['decode', '-q', '--raw', stream, output], { timeout: 60000 });
        assert.equal(samplesDigest(decoded), samplesDigest(samplesFromBytes(readFileSync(output))));
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
});
