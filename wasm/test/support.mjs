// What the WebAssembly tests and the speed script share: where the build put things, the
// bundled speech clip, digests, loss patterns and the native library's output to compare with.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const FRAME_SAMPLES = 80;
export const FRAME_BYTES = 10;

// Set by CTest (see wasm/CMakeLists.txt).
export function setting(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run this through ctest or the wasm_speed target`);
    return value;
}

export function importPackage() {
    return import(pathToFileURL(join(setting('KT46VA_WASM_PACKAGE'), 'index.js')).href);
}

// A folder for test output in the build, made on first use.
export function outputFolder() {
    const folder = setting('KT46VA_TEST_OUTPUT');
    mkdirSync(folder, { recursive: true });
    return folder;
}

// The samples of the data chunk of a 16-bit mono WAV file, cut to whole frames.
export function readWavFrames(path) {
    const bytes = readFileSync(path);
    for (let at = 12; at + 8 <= bytes.length; ) {
        const size = bytes.readUInt32LE(at + 4);
        if (bytes.toString('latin1', at, at + 4) === 'data') {
            const count = Math.floor(Math.min(size, bytes.length - at - 8) / 2 / FRAME_SAMPLES);
            const samples = new Int16Array(count * FRAME_SAMPLES);
            for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readInt16LE(at + 8 + 2 * i);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    throw new Error(`${path}: no data chunk`);
}

export function speechClip() {
    return readWavFrames(setting('KT46VA_SPEECH_CLIP'));
}

// Samples as 16-bit little-endian bytes, as they are stored in files and digested.
export function sampleBytes(samples) {
    const bytes = Buffer.alloc(2 * samples.length);
    samples.forEach((sample, i) => bytes.writeInt16LE(sample, 2 * i));
    return bytes;
}

export function samplesFromBytes(bytes) {
    const samples = new Int16Array(bytes.length / 2);
    for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readInt16LE(2 * i);
    return samples;
}

export function sha256(bytes) {
    return createHash('sha256').update(bytes).digest('hex');
}

export function samplesDigest(samples) {
    return sha256(sampleBytes(samples));
}

// A small deterministic generator, so that every run loses the same frames.
export function seededRandom(seed) {
    let state = seed >>> 0;
    return () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state / 2 ** 32;
    };
}

// Loss patterns over count frames, each a function of the frame number or a seeded draw.
export function lossPatterns(count) {
    const random = seededRandom(7);
    const bursts = [];
    for (let n = 0, left = 0; n < count; ++n) {
        if (left === 0 && random() < 0.03) left = 1 + Math.floor(random() * 6);
        bursts.push(left > 0);
        if (left > 0) --left;
    }
    const scattered = seededRandom(11);
    return [
        { name: 'no frame lost', lost: new Array(count).fill(false) },
        { name: '5 % of frames lost at random', lost: Array.from({ length: count }, () => scattered() < 0.05) },
        { name: 'bursts of up to six frames', lost: bursts },
        { name: 'the first ten frames', lost: Array.from({ length: count }, (_, n) => n < 10) },
        { name: 'every other frame', lost: Array.from({ length: count }, (_, n) => n % 2 === 1) },
        { name: 'every frame', lost: new Array(count).fill(true) },
    ];
}

// Installs the packed npm file into a new, empty project in a temporary folder, offline (the
// package has no dependencies, so nothing may be fetched), and returns the project's folder.
export function installPackedPackage() {
    const project = mkdtempSync(join(tmpdir(), 'kt46va-npm-'));
    writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', private: true }));
    execFileSync(
        setting('KT46VA_NPM'),
        ['install', '--offline', '--no-audit', '--no-fund', '--cache', join(project, 'npm-cache'),
            setting('KT46VA_WASM_TARBALL')],
        { cwd: project, stdio: ['ignore', 'ignore', 'pipe'], timeout: 120000 },
    );
    return project;
}

// Runs the native library through native_codec in a temporary folder.
function withTemporaryFolder(work) {
    const folder = mkdtempSync(join(tmpdir(), 'kt46va-wasm-'));
    try {
        return work(folder);
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
}

function runNative(...args) {
    return execFileSync(setting('KT46VA_NATIVE_CODEC'), args, { encoding: 'utf8', timeout: 120000 });
}

export function nativeEncode(samples) {
    return withTemporaryFolder((folder) => {
        writeFileSync(join(folder, 'speech.raw'), sampleBytes(samples));
        runNative('encode', join(folder, 'speech.raw'), join(folder, 'frames.g729'));
        return new Uint8Array(readFileSync(join(folder, 'frames.g729')));
    });
}

export function nativeDecode(frames, lost) {
    return withTemporaryFolder((folder) => {
        writeFileSync(join(folder, 'frames.g729'), frames);
        let lostPath = '-';
        if (lost) {
            lostPath = join(folder, 'lost');
            writeFileSync(lostPath, Uint8Array.from(lost, (isLost) => (isLost ? 1 : 0)));
        }
        runNative('decode', join(folder, 'frames.g729'), lostPath, join(folder, 'speech.raw'));
        return samplesFromBytes(readFileSync(join(folder, 'speech.raw')));
    });
}

// Microseconds per frame of the native library, each direction over the whole clip.
export function nativeSpeed(samples, rounds) {
    return withTemporaryFolder((folder) => {
        writeFileSync(join(folder, 'speech.raw'), sampleBytes(samples));
        return JSON.parse(runNative('speed', join(folder, 'speech.raw'), String(rounds)));
    });
}

// The first frame at which two streams differ, for a readable failure.
export function firstDifference(a, b, unit) {
    const length = Math.min(a.length, b.length);
    for (let i = 0; i < length; ++i) if (a[i] !== b[i]) return Math.floor(i / unit);
    return a.length === b.length ? -1 : Math.floor(length / unit);
}
