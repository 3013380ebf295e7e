// Time per 10 ms frame of the WebAssembly codec under Node.js next to the native library's,
// each coding the whole bundled clip several times over through its public interface.
//   cmake --build build --target wasm_speed          (or with ROUNDS as the first argument)
import { performance } from 'node:perf_hooks';

import { FRAME_BYTES, importPackage, nativeSpeed, speechClip } from '../test/support.mjs';

const rounds = Number(process.argv[2] ?? 20);
if (!Number.isInteger(rounds) || rounds < 1) {
    console.error(`speed.mjs: ${process.argv[2]} is not a number of rounds`);
    process.exit(2);
}

const { createCodec } = await importPackage();
const clip = speechClip();
const codec = await createCodec();

// Microseconds per frame of work() over the clip, after one round to warm the engine up.
function timePerFrame(work, frames) {
    work();
    const start = performance.now();
    for (let round = 0; round < rounds; ++round) work();
    return ((performance.now() - start) * 1000) / (rounds * frames);
}

const frames = codec.encode(clip);
const count = frames.length / FRAME_BYTES;
const wasm = {
    encode: timePerFrame(() => codec.encode(clip), count),
    decode: timePerFrame(() => codec.decode(frames), count),
};
codec.close();
const native = nativeSpeed(clip, rounds);

console.log(`${count} frames of speech, ${rounds} rounds, Node.js ${process.version}`);
console.log('per 10 ms frame     WebAssembly      native   WebAssembly/native');
for (const [name, ours, theirs] of [
    ['encode', wasm.encode, native.encodeMicroseconds],
    ['decode', wasm.decode, native.decodeMicroseconds],
]) {
    const line = `${name.padEnd(16)}${ours.toFixed(2).padStart(12)} µs${theirs.toFixed(2).padStart(9)} µs`;
    console.log(`${line}${(ours / theirs).toFixed(2).padStart(20)}`);
}
