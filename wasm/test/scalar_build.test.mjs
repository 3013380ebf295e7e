// The build without SIMD, which the package loads on engines that lack it, against the native
// library on the bundled clip: the same frames, and the same samples with and without losses.
// It is driven here through the module's exported C functions, as the package drives either build.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    FRAME_BYTES,
    FRAME_SAMPLES,
    firstDifference,
    lossPatterns,
    nativeDecode,
    nativeEncode,
    samplesDigest,
    setting,
    sha256,
    speechClip,
} from './support.mjs';

const limit = { timeout: 120000 };
const modulePath = join(setting('KT46VA_WASM_PACKAGE'), 'kt46va32_wasm_scalar.js');
const { default: createCodecModule } = await import(pathToFileURL(modulePath).href);
const module = await createCodecModule({ print: () => {}, printErr: () => {} });
const clip = speechClip();
const nativeFrames = nativeEncode(clip);

// One codec instance in the module with a block for its handle, count, samples and frame.
function openCodec() {
    const block = module._malloc(16 + 2 * FRAME_SAMPLES + FRAME_BYTES);
    assert.equal(module._KT46VA_CodecOpen(block), 0, 'the codec opens');
    const handle = module.HEAPU32[block >>> 2];
    const count = block + 4;
    const speech = block + 8;
    const frame = speech + 2 * FRAME_SAMPLES;
    return {
        encode(samples) {
            const frames = new Uint8Array((samples.length / FRAME_SAMPLES) * FRAME_BYTES);
            for (let n = 0; n * FRAME_SAMPLES < samples.length; ++n) {
                module.HEAP16.set(samples.subarray(n * FRAME_SAMPLES, (n + 1) * FRAME_SAMPLES), speech >>> 1);
                assert.equal(module._KT46VA_SpeechEncode(handle, speech, frame, count), 0);
                frames.set(module.HEAPU8.subarray(frame, frame + FRAME_BYTES), n * FRAME_BYTES);
            }
            return frames;
        },
        decode(frames, lost) {
            const samples = new Int16Array((frames.length / FRAME_BYTES) * FRAME_SAMPLES);
            for (let n = 0; n * FRAME_BYTES < frames.length; ++n) {
                module.HEAPU8.set(frames.subarray(n * FRAME_BYTES, (n + 1) * FRAME_BYTES), frame);
                assert.equal(module._KT46VA_SpeechDecode(handle, lost[n] ? 0 : frame, speech, count), 0);
                samples.set(module.HEAP16.subarray(speech >>> 1, (speech >>> 1) + FRAME_SAMPLES), n * FRAME_SAMPLES);
            }
            return samples;
        },
        close() {
            module._KT46VA_CodecClose(handle);
            module._free(block);
        },
    };
}

test('the build without SIMD encodes the clip to the native frames', limit, () => {
    const codec = openCodec();
    const frames = codec.encode(clip);
    codec.close();
    assert.equal(sha256(frames), sha256(nativeFrames), `first different frame: ${firstDifference(frames, nativeFrames, FRAME_BYTES)}`);
});

for (const { name, lost } of lossPatterns(nativeFrames.length / FRAME_BYTES).slice(0, 3)) {
    test(`the build without SIMD decodes the native frames to the native samples, ${name}`, limit, () => {
        const codec = openCodec();
        const samples = codec.decode(nativeFrames, lost);
        codec.close();
        const expected = nativeDecode(nativeFrames, lost);
        assert.equal(samplesDigest(samples), samplesDigest(expected), `first different frame: ${firstDifference(samples, expected, FRAME_SAMPLES)}`);
    });
}
