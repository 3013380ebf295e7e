// The WebAssembly codec against the native library on the bundled speech clip, and the
// JavaScript interface: several codecs, resets, and the errors of bad input.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import {
    FRAME_BYTES,
    FRAME_SAMPLES,
    firstDifference,
    importPackage,
    lossPatterns,
    nativeDecode,
    nativeEncode,
    samplesDigest,
    sha256,
    speechClip,
} from './support.mjs';

const limit = { timeout: 120000 };
const { createCodec } = await importPackage();
const clip = speechClip();
const nativeFrames = nativeEncode(clip);
const frameCount = nativeFrames.length / FRAME_BYTES;

function assertSameFrames(actual, expected) {
    assert.equal(actual.length, expected.length, 'number of bytes');
    assert.equal(sha256(actual), sha256(expected), `first different frame: ${firstDifference(actual, expected, FRAME_BYTES)}`);
}

function assertSameSamples(actual, expected) {
    assert.equal(actual.length, expected.length, 'number of samples');
    assert.equal(samplesDigest(actual), samplesDigest(expected), `first different frame: ${firstDifference(actual, expected, FRAME_SAMPLES)}`);
}

// Runs work with a fresh codec and closes it afterwards.
async function withCodec(work) {
    const codec = await createCodec();
    try {
        return await work(codec);
    } finally {
        codec.close();
    }
}

// The native library's regression digests of the clip: its frames, and those frames decoded.
const CLIP_FRAMES_DIGEST = '1ddb1f9392c29fa111856264589b13babee5c652ceefbda43c0d5f1001a95c1a';
const CLIP_SAMPLES_DIGEST = '547a2efc4d5d97245f56e0a2c48f5201ddd767cfe93c7e7748301ccf48fa9c6c';

describe('the same output as the native library', () => {
    test('the clip codes and decodes to the regression digests', limit, async () => {
        await withCodec((codec) => {
            const frames = codec.encode(clip);
            assert.equal(sha256(frames), CLIP_FRAMES_DIGEST, 'digest of the frames');
            assert.equal(samplesDigest(codec.decode(frames)), CLIP_SAMPLES_DIGEST, 'digest of the samples');
        });
    });

    test('the clip encodes to the native frames', limit, async () => {
        assert.ok(frameCount > 1000, 'the clip has the frames the test expects');
        await withCodec((codec) => assertSameFrames(codec.encode(clip), nativeFrames));
    });

    for (const { name, lost } of lossPatterns(frameCount)) {
        test(`the native frames decode to the native samples, ${name}`, limit, async () => {
            const expected = nativeDecode(nativeFrames, lost);
            await withCodec((codec) => assertSameSamples(codec.decode(nativeFrames, lost), expected));
        });
    }

    test('without a loss list, decode takes every frame as received', limit, async () => {
        const expected = nativeDecode(nativeFrames, null);
        await withCodec((codec) => assertSameSamples(codec.decode(nativeFrames), expected));
    });

    test('conceal gives what decoding lost frames gives', limit, async () => {
        const head = nativeFrames.subarray(0, 200 * FRAME_BYTES);
        const lost = Array.from({ length: 230 }, (_, n) => n >= 200);
        const expected = nativeDecode(Uint8Array.from([...head, ...new Uint8Array(30 * FRAME_BYTES)]), lost);
        await withCodec((codec) => {
            const decoded = codec.decode(head);
            const concealed = codec.conceal(30);
            assertSameSamples(Int16Array.from([...decoded, ...concealed]), expected);
        });
    });

    test('calls of any size give the same as one call', limit, async () => {
        await withCodec((codec) => {
            const frames = [];
            const samples = [];
            for (let start = 0, size = 0; start < frameCount; start += size) {
                size = Math.min(1 + (start % 7), frameCount - start);
                frames.push(...codec.encode(clip.subarray(start * FRAME_SAMPLES, (start + size) * FRAME_SAMPLES)));
            }
            for (let start = 0, size = 0; start < frameCount; start += size) {
                size = Math.min(1 + (start % 5), frameCount - start);
                samples.push(...codec.decode(nativeFrames.subarray(start * FRAME_BYTES, (start + size) * FRAME_BYTES)));
            }
            assertSameFrames(Uint8Array.from(frames), nativeFrames);
            assertSameSamples(Int16Array.from(samples), nativeDecode(nativeFrames, null));
        });
    });
});

describe('several codecs', () => {
    // A second signal that differs from the clip everywhere: the clip backwards at half level.
    const other = Int16Array.from(clip, (_, i) => clip[clip.length - 1 - i] >> 1);

    test('two codecs used alternately give what one codec each gives', limit, async () => {
        const expectedFrames = [clip, other].map((speech) => nativeEncode(speech));
        const expectedSamples = expectedFrames.map((frames) => nativeDecode(frames, null));
        const codecs = [await createCodec(), await createCodec()];
        const frames = [[], []];
        const samples = [[], []];
        for (let n = 0; n < frameCount; ++n) {
            for (const [k, speech] of [clip, other].entries()) {
                const input = speech.subarray(n * FRAME_SAMPLES, (n + 1) * FRAME_SAMPLES);
                frames[k].push(...codecs[k].encode(input));
                const frame = expectedFrames[k].subarray(n * FRAME_BYTES, (n + 1) * FRAME_BYTES);
                samples[k].push(...codecs[k].decode(frame));
            }
        }
        codecs.forEach((codec) => codec.close());
        for (const k of [0, 1]) {
            assertSameFrames(Uint8Array.from(frames[k]), expectedFrames[k]);
            assertSameSamples(Int16Array.from(samples[k]), expectedSamples[k]);
        }
    });

    test('many codecs can be open at once and each works', limit, async () => {
        const codecs = await Promise.all(Array.from({ length: 300 }, () => createCodec()));
        const head = clip.subarray(0, 20 * FRAME_SAMPLES);
        const expected = nativeFrames.subarray(0, 20 * FRAME_BYTES);
        for (const codec of codecs) assertSameFrames(codec.encode(head), expected);
        codecs.forEach((codec) => codec.close());
    });
});

describe('WebAssembly memory', () => {
    // The memory holds about 360,000 codecs; a loop that drops each codec without close() and
    // never waits for anything but createCodec() makes more than that.
    const beyondTheMemory = 450000;

    test('codecs dropped without close() in a loop that never waits are freed', limit, async () => {
        for (let n = 0; n < beyondTheMemory; ++n) await createCodec();
        await withCodec((codec) => assertSameFrames(codec.encode(clip.subarray(0, 10 * FRAME_SAMPLES)), nativeFrames.subarray(0, 10 * FRAME_BYTES)));
    });

    test('codecs kept open until the memory runs out: the error says to call close()', limit, async () => {
        const open = [];
        let failure = null;
        while (failure === null && open.length < beyondTheMemory) {
            try {
                open.push(await createCodec());
            } catch (error) {
                failure = error;
            }
        }
        open.forEach((codec) => codec.close());
        assert.ok(failure !== null, `${open.length} codecs fitted in the memory`);
        assert.match(failure.message, /^createCodec: out of WebAssembly memory with \d+ codecs not freed; call close\(\) on each codec/);
        // Closing them gave the memory back.
        await withCodec((codec) => assertSameFrames(codec.encode(clip.subarray(0, 10 * FRAME_SAMPLES)), nativeFrames.subarray(0, 10 * FRAME_BYTES)));
    });
});

describe('resets', () => {
    const head = clip.subarray(0, 300 * FRAME_SAMPLES);

    test('resetEncoder starts the encoder afresh and leaves the decoder alone', limit, async () => {
        await withCodec((codec) => {
            const decodedBefore = codec.decode(nativeFrames.subarray(0, 150 * FRAME_BYTES));
            codec.encode(clip.subarray(500 * FRAME_SAMPLES, 600 * FRAME_SAMPLES));
            codec.resetEncoder();
            assertSameFrames(codec.encode(head), nativeFrames.subarray(0, 300 * FRAME_BYTES));
            const decodedAfter = codec.decode(nativeFrames.subarray(150 * FRAME_BYTES, 300 * FRAME_BYTES));
            const expected = nativeDecode(nativeFrames.subarray(0, 300 * FRAME_BYTES), null);
            assertSameSamples(Int16Array.from([...decodedBefore, ...decodedAfter]), expected);
        });
    });

    test('resetDecoder starts the decoder afresh and leaves the encoder alone', limit, async () => {
        await withCodec((codec) => {
            const framesBefore = codec.encode(clip.subarray(0, 150 * FRAME_SAMPLES));
            codec.decode(nativeFrames.subarray(600 * FRAME_BYTES, 700 * FRAME_BYTES));
            codec.resetDecoder();
            const frames = nativeFrames.subarray(0, 300 * FRAME_BYTES);
            assertSameSamples(codec.decode(frames), nativeDecode(frames, null));
            const framesAfter = codec.encode(clip.subarray(150 * FRAME_SAMPLES, 300 * FRAME_SAMPLES));
            assertSameFrames(Uint8Array.from([...framesBefore, ...framesAfter]), frames);
        });
    });
});

describe('bad input', () => {
    const samples = clip.subarray(0, 2 * FRAME_SAMPLES);
    const frames = nativeFrames.subarray(0, 2 * FRAME_BYTES);
    const cases = [
        ['encode: a Float32Array', (c) => c.encode(new Float32Array(80)), TypeError, /encode: samples must be an Int16Array, not Float32Array/],
        ['encode: a plain Array', (c) => c.encode(new Array(80).fill(0)), TypeError, /samples must be an Int16Array, not Array/],
        ['encode: an ArrayBuffer', (c) => c.encode(new ArrayBuffer(160)), TypeError, /not ArrayBuffer/],
        ['encode: a Uint16Array', (c) => c.encode(new Uint16Array(80)), TypeError, /not Uint16Array/],
        ['encode: nothing', (c) => c.encode(), TypeError, /not undefined/],
        ['encode: 81 samples', (c) => c.encode(new Int16Array(81)), RangeError, /81 samples is not a whole number of 80-sample frames \(1 left over\)/],
        ['encode: 79 samples', (c) => c.encode(new Int16Array(79)), RangeError, /79 samples/],
        ['decode: an Int8Array', (c) => c.decode(new Int8Array(10)), TypeError, /decode: frames must be a Uint8Array, not Int8Array/],
        ['decode: a string', (c) => c.decode('0123456789'), TypeError, /not string/],
        ['decode: a DataView', (c) => c.decode(new DataView(new ArrayBuffer(10))), TypeError, /not DataView/],
        ['decode: 11 bytes', (c) => c.decode(new Uint8Array(11)), RangeError, /11 bytes is not a whole number of 10-byte frames \(1 left over\)/],
        ['decode: lost is not an Array', (c) => c.decode(frames, new Uint8Array(2)), TypeError, /lost must be an Array of booleans, not Uint8Array/],
        ['decode: lost is too short', (c) => c.decode(frames, [false]), RangeError, /lost has 1 entries for 2 frames/],
        ['decode: lost is too long', (c) => c.decode(frames, [false, true, false]), RangeError, /lost has 3 entries for 2 frames/],
        ['decode: lost holds frame numbers', (c) => c.decode(frames, [0, 1]), TypeError, /lost\[0\] must be a boolean, not number/],
        ['decode: lost has a hole', (c) => c.decode(frames, [true, , ]), TypeError, /lost\[1\] must be a boolean, not undefined/],
        ['conceal: a string', (c) => c.conceal('3'), TypeError, /conceal: count must be a number, not string/],
        ['conceal: a negative count', (c) => c.conceal(-1), RangeError, /count must be a whole number from 0 up, not -1/],
        ['conceal: a fraction', (c) => c.conceal(1.5), RangeError, /not 1.5/],
        ['conceal: not a number', (c) => c.conceal(NaN), RangeError, /not NaN/],
        ['conceal: infinity', (c) => c.conceal(Infinity), RangeError, /not Infinity/],
        ['conceal: more samples than an array holds', (c) => c.conceal(1e8), RangeError, /^conceal: 100000000 frames are 8000000000 samples, more than one Int16Array can hold/],
    ];

    for (const [name, call, type, message] of cases) {
        test(`${name} throws ${type.name} and leaves the codec as it was`, async () => {
            await withCodec((codec) => {
                const firstFrames = codec.encode(samples.subarray(0, FRAME_SAMPLES));
                const firstSamples = codec.decode(frames.subarray(0, FRAME_BYTES));
                assert.throws(() => call(codec), (error) => error instanceof type && message.test(error.message));
                const rest = codec.encode(samples.subarray(FRAME_SAMPLES));
                const restSamples = codec.decode(frames.subarray(FRAME_BYTES));
                assertSameFrames(Uint8Array.from([...firstFrames, ...rest]), frames);
                assertSameSamples(Int16Array.from([...firstSamples, ...restSamples]), nativeDecode(frames, null));
            });
        });
    }

    test('empty input gives empty output', async () => {
        await withCodec((codec) => {
            assert.deepEqual(codec.encode(new Int16Array(0)), new Uint8Array(0));
            assert.deepEqual(codec.decode(new Uint8Array(0), []), new Int16Array(0));
            assert.deepEqual(codec.conceal(0), new Int16Array(0));
        });
    });

    test('a Node.js Buffer and a view into a larger array are accepted', async () => {
        await withCodec((codec) => {
            const padded = new Int16Array(3 * FRAME_SAMPLES);
            padded.set(samples, FRAME_SAMPLES);
            assertSameFrames(codec.encode(padded.subarray(FRAME_SAMPLES)), frames);
        });
        await withCodec((codec) => {
            const decoded = codec.decode(Buffer.from(frames));
            assertSameSamples(decoded, nativeDecode(frames, null));
        });
    });
});

describe('a closed codec', () => {
    let codec;
    before(async () => {
        codec = await createCodec();
        codec.close();
    });

    const calls = [
        ['encode', (c) => c.encode(new Int16Array(80))],
        ['decode', (c) => c.decode(new Uint8Array(10))],
        ['conceal', (c) => c.conceal(1)],
        ['resetEncoder', (c) => c.resetEncoder()],
        ['resetDecoder', (c) => c.resetDecoder()],
    ];
    for (const [name, call] of calls) {
        test(`${name} throws a TypeError`, () => {
            assert.throws(() => call(codec), { name: 'TypeError', message: `${name}: the codec is closed` });
        });
    }

    test('says it is closed, closes again quietly, and other codecs still work', async () => {
        assert.equal(codec.closed, true);
        codec.close();
        await withCodec((other) => {
            assert.equal(other.closed, false);
            assertSameFrames(other.encode(clip.subarray(0, 10 * FRAME_SAMPLES)), nativeFrames.subarray(0, 10 * FRAME_BYTES));
        });
    });

    test('the constructor is not for direct use', () => {
        assert.throws(() => new codec.constructor(), { name: 'TypeError', message: /createCodec/ });
    });
});
