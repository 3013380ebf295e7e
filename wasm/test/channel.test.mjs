// The package's encoder levels, receivers, warning lines and lossy channel: the plumbing to the
// companion library compiled into the module, checked against the native library and the
// command-line tool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { FRAME_BYTES, FRAME_SAMPLES, importPackage, lossPatterns, nativeDecode, nativeEncode, sampleBytes, samplesFromBytes, speechClip } from './support.mjs';

const kt46va = await importPackage();
const { CONCEALMENTS, LEVELS, createCodec, createReceiver, roundtrip, simulateLoss } = kt46va;
const { moduleNow, textAt } = await import(new URL('module.js', `file://${process.env.KT46VA_WASM_PACKAGE}/`).href);

const clip = speechClip();
const clipFrames = nativeEncode(clip);
const clipCount = clipFrames.length / FRAME_BYTES;

// Frames whose LSPs reach the lower bound, so that the decoder warns in each.
const WARNING_FRAMES = new Uint8Array(5 * FRAME_BYTES).map((_, i) => [0x00, 0x88][i % FRAME_BYTES] ?? 0);

describe('encoder levels', () => {
    test('the names are the companion library’s, in its order', () => {
        const module = moduleNow();
        assert.deepEqual(LEVELS, LEVELS.map((_, n) => textAt(module, module._KT46VAX_LevelName(n))));
        assert.equal(module._KT46VAX_LevelName(LEVELS.length), 0);
        assert.deepEqual(CONCEALMENTS, CONCEALMENTS.map((_, n) => textAt(module, module._KT46VAX_ConcealmentName(n))));
    });

    test('the standard level, the default, gives the native library’s frames; every level’s frames decode', async () => {
        const standard = await createCodec();
        assert.equal(standard.level, 'standard');
        assert.deepEqual(standard.encode(clip), clipFrames);
        standard.close();
        for (const level of LEVELS) {
            const codec = await createCodec({ level });
            assert.equal(codec.level, level);
            const frames = codec.encode(clip);
            assert.equal(frames.length, clipFrames.length, level);
            assert.equal(codec.decode(frames).length, clip.length, level);
            codec.close();
        }
    });

    test('setLevel changes the level between calls and refuses an unknown one, keeping the level', async () => {
        const codec = await createCodec({ level: 'best' });
        codec.setLevel('standard');
        assert.equal(codec.level, 'standard');
        assert.throws(() => codec.setLevel('fast'), { name: 'TypeError', message: "setLevel: level must be 'standard', 'high' or 'best', not 'fast'" });
        assert.throws(() => codec.setLevel(), { name: 'TypeError', message: /not null/ });
        assert.equal(codec.level, 'standard');
        codec.close();
        assert.throws(() => codec.setLevel('high'), { name: 'TypeError', message: 'setLevel: the codec is closed' });
    });

    const refusals = [
        [{ level: 'High' }, /createCodec: level must be 'standard', 'high' or 'best', not 'High'/],
        [{ level: 1 }, /createCodec: level must be .* not 1$/],
        [{ levle: 'high' }, /createCodec: unknown option 'levle' \(the options are level, onWarning\)/],
        [{ onWarning: 'log' }, /createCodec: onWarning must be a function, not string/],
        ['high', /createCodec: options must be an object, not string/],
    ];
    for (const [options, message] of refusals) {
        test(`createCodec(${JSON.stringify(options)}) is refused`, async () => {
            await assert.rejects(createCodec(options), { name: 'TypeError', message });
        });
    }
});

describe('warning lines', () => {
    test('go to onWarning, one line at a time, and not to the console', async (t) => {
        const onConsole = t.mock.method(console, 'warn', () => {});
        const lines = [];
        const codec = await createCodec({ onWarning: (line) => lines.push(line) });
        const speech = codec.decode(WARNING_FRAMES);
        assert.equal(speech.length, 5 * FRAME_SAMPLES);
        assert.ok(lines.length > 0, 'the frames make the decoder warn');
        assert.ok(lines.every((line) => line === 'warning LSP Low'), lines.join('|'));
        assert.equal(onConsole.mock.callCount(), 0);
        codec.close();
    });

    test('go to console.warn without onWarning, also from a receiver', async (t) => {
        const onConsole = t.mock.method(console, 'warn', () => {});
        const receiver = await createReceiver({ concealment: 'enhanced' });
        receiver.push(WARNING_FRAMES);
        receiver.close();
        assert.ok(onConsole.mock.callCount() > 0);
        assert.equal(onConsole.mock.calls[0].arguments[0], 'kt46va32: warning LSP Low');
    });
});

describe('receivers', () => {
    for (const { name, lost } of lossPatterns(clipCount)) {
        test(`standard concealment is the decoder, ${name}`, async () => {
            const receiver = await createReceiver();
            assert.equal(receiver.concealment, 'standard');
            assert.equal(receiver.delay, 0);
            const half = Math.floor(clipCount / 2) * FRAME_BYTES;
            const first = receiver.push(clipFrames.subarray(0, half), lost.slice(0, half / FRAME_BYTES));
            const second = receiver.push(clipFrames.subarray(half), lost.slice(half / FRAME_BYTES));
            assert.deepEqual(receiver.flush(), new Int16Array(0));
            const expected = nativeDecode(clipFrames, lost);
            assert.deepEqual(Int16Array.from([...first, ...second]), expected);
            receiver.close();
        });
    }

    test('enhanced concealment holds one frame back, gives it out in flush, and then starts afresh', async () => {
        const receiver = await createReceiver({ concealment: 'enhanced' });
        assert.equal(receiver.delay, 1);
        const { lost } = lossPatterns(clipCount)[1];
        // Twice, as a flush leaves the receiver ready for a new stream.
        for (let round = 0; round < 2; ++round) {
            assert.equal(receiver.push(clipFrames, lost).length, (clipCount - 1) * FRAME_SAMPLES);
            assert.equal(receiver.flush().length, FRAME_SAMPLES);
            assert.deepEqual(receiver.flush(), new Int16Array(0));
        }
        const clean = await createReceiver({ concealment: 'enhanced' });
        const all = Int16Array.from([...clean.push(clipFrames), ...clean.flush()]);
        assert.deepEqual(all, nativeDecode(clipFrames, null), 'without losses it is the decoder');
        clean.close();
        receiver.reset();
        assert.equal(receiver.push(clipFrames.subarray(0, FRAME_BYTES)).length, 0, 'a reset drops what was held');
        receiver.close();
        assert.throws(() => receiver.push(clipFrames), { name: 'TypeError', message: 'push: the receiver is closed' });
        assert.throws(() => receiver.flush(), { name: 'TypeError', message: 'flush: the receiver is closed' });
        receiver.close();
    });

    test('bad arguments are refused', async () => {
        await assert.rejects(createReceiver({ concealment: 'better' }), { name: 'TypeError', message: "createReceiver: concealment must be 'standard' or 'enhanced', not 'better'" });
        const receiver = await createReceiver();
        assert.deepEqual(receiver.push(new Uint8Array(0)), new Int16Array(0), 'no frames, no samples');
        assert.throws(() => receiver.push(new Uint8Array(15)), { name: 'RangeError', message: /push: 15 bytes is not a whole number of 10-byte frames/ });
        assert.throws(() => receiver.push(new Uint8Array(20), [true]), { name: 'RangeError', message: /push: lost has 1 entries for 2 frames/ });
        receiver.close();
    });
});

// Runs the command-line tool's roundtrip on the clip and gives its samples.
function toolRoundtrip(args) {
    const folder = mkdtempSync(join(tmpdir(), 'kt46va-channel-'));
    try {
        writeFileSync(join(folder, 'in.raw'), sampleBytes(clip.subarray(0, clip.length - 37)));
        execFileSync(process.env.KT46VA_TOOL, ['roundtrip', '-q', '--raw', ...args, join(folder, 'in.raw'), join(folder, 'out.raw')], { timeout: 60000 });
        return samplesFromBytes(readFileSync(join(folder, 'out.raw')));
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
}

describe('the lossy channel and roundtrip', () => {
    const channels = [
        { percent: 0, burst: false, seed: 0 },
        { percent: 5, burst: false, seed: 1 },
        { percent: 20, burst: true, seed: 2 ** 53 - 1 },
        { percent: 30, burst: false, seed: 18446744073709551615n },
    ];
    for (const channel of channels) {
        test(`loses what the tool's roundtrip loses, and gives its samples: ${channel.percent} %${channel.burst ? ' in bursts' : ''}, seed ${channel.seed}`, { skip: !process.env.KT46VA_TOOL }, async () => {
            const args = ['--loss', String(channel.percent), '--seed', String(channel.seed), ...(channel.burst ? ['--burst'] : [])];
            const progress = [];
            const input = clip.subarray(0, clip.length - 37);
            const result = await roundtrip(input, { ...channel, onProgress: (done) => progress.push(done) });
            assert.deepEqual(result.speech, toolRoundtrip(channel.percent > 0 ? args : []));
            assert.deepEqual(result.lost, simulateLoss(result.lost.length, channel));
            assert.deepEqual(result.frames.subarray(0, clipFrames.length), clipFrames);
            assert.equal(progress.at(-1), 1);
        });
    }

    test('a higher rate loses more, and bursts come in runs', () => {
        const share = (lost) => lost.filter(Boolean).length / lost.length;
        const runs = (lost) => lost.filter((isLost, n) => isLost && !lost[n - 1]).length;
        const random = simulateLoss(100000, { percent: 10, seed: 3 });
        const bursty = simulateLoss(100000, { percent: 10, burst: true, seed: 3 });
        assert.ok(Math.abs(share(random) - 0.1) < 0.01 && Math.abs(share(bursty) - 0.1) < 0.01);
        assert.ok(runs(bursty) < runs(random) / 2, `${runs(bursty)} bursts, ${runs(random)} runs at random`);
        assert.deepEqual(simulateLoss(0, { percent: 50, seed: 1 }), []);
    });

    test('each concealment, without losses, gives the standard roundtrip; with losses, the same length', async () => {
        const standard = await roundtrip(clip, { level: 'standard' });
        for (const concealment of CONCEALMENTS) {
            assert.deepEqual((await roundtrip(clip, { concealment })).speech, standard.speech, concealment);
            const lossy = await roundtrip(clip, { concealment, percent: 20, seed: 5 });
            assert.equal(lossy.speech.length, clip.length, concealment);
            assert.deepEqual(lossy.lost, simulateLoss(lossy.lost.length, { percent: 20, seed: 5 }));
        }
    });

    test('an aborted signal stops the coding with its reason; a bad signal or a loss without a seed is refused', async () => {
        const long = new Int16Array(20 * clip.length);
        const controller = new AbortController();
        let calls = 0;
        const coding = roundtrip(long, { signal: controller.signal, onProgress: () => ++calls });
        setTimeout(() => controller.abort(new Error('new settings')), 0);
        await assert.rejects(coding, { message: 'new settings' });
        assert.ok(calls >= 1 && calls < Math.ceil(long.length / 80 / 2000), `stopped after ${calls} chunks`);
        await assert.rejects(roundtrip(long, { signal: 'stop' }), { name: 'TypeError', message: /signal must be an AbortSignal, not string/ });
        await assert.rejects(roundtrip(long, { percent: 5 }), { name: 'TypeError', message: /roundtrip: a loss needs a seed/ });
    });

    test('empty input gives empty output', async () => {
        const result = await roundtrip(new Int16Array(0), { percent: 10, seed: 1 });
        assert.deepEqual(result, { frames: new Uint8Array(0), lost: [], speech: new Int16Array(0) });
    });

    const refusals = [
        [() => simulateLoss(10, { percent: 101, seed: 1 }), RangeError, /percent must be from 0 to 100, not 101/],
        [() => simulateLoss(10, { percent: '5', seed: 1 }), TypeError, /percent must be a number, not string/],
        [() => simulateLoss(10, { percent: 5 }), TypeError, /seed must be a number or a BigInt, not undefined/],
        [() => simulateLoss(10, { percent: 5, seed: -1 }), RangeError, /seed must be a whole number from 0 below 2\^64, not -1/],
        [() => simulateLoss(10, { percent: 5, seed: 2n ** 64n }), RangeError, /below 2\^64/],
        [() => simulateLoss(10, { percent: 5, seed: 1, burst: 1 }), TypeError, /burst must be a boolean, not number/],
        [() => simulateLoss(1.5, { percent: 5, seed: 1 }), RangeError, /frameCount must be a whole number/],
        [() => simulateLoss(10, { percent: 5, seed: 1, loss: 5 }), TypeError, /unknown option 'loss'/],
    ];
    for (const [call, type, message] of refusals) {
        test(`refused: ${message.source}`, () => assert.throws(call, (error) => error instanceof type && message.test(error.message)));
    }
});
