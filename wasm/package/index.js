// kt46va32 for JavaScript: the G.729 Annex A speech codec (CS-ACELP, 8 kbit/s) compiled to
// WebAssembly from the same sources as the native library, so it gives the same frames and the
// same samples, bit for bit, in Node.js and in browsers.

import { checkLost, checkTypedArray, describe, wholeFrames } from './checks.js';

export { readBitstream, writeG192 } from './bitstream.js';

/** Samples in one 10 ms frame at 8000 samples per second. */
export const FRAME_SAMPLES = 80;
/** Bytes in one coded frame. */
export const FRAME_BYTES = 10;

const CODEC_OK = 0;

// Each codec owns one block of WebAssembly memory, allocated when it is created, so that coding
// allocates nothing: the handle written by KT46VA_CodecOpen, the byte count the coding calls
// write, 80 samples (in for the encoder, out for the decoder) and one frame.
const HANDLE_AT = 0;
const COUNT_AT = 4;
const SPEECH_AT = 8;
const FRAME_AT = SPEECH_AT + 2 * FRAME_SAMPLES;
const BLOCK_BYTES = FRAME_AT + 16;

let modulePromise = null;

// A module of one function that returns a 128-bit SIMD value (i32.const 0, i8x16.splat): an
// engine that validates it runs the build with SIMD, any other the build without.
const SIMD_PROBE = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03,
    0x02, 0x01, 0x00, 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,
]);

async function importCodecModule() {
    const simd = WebAssembly.validate(SIMD_PROBE);
    const loaded = simd ? await import('./kt46va32_wasm.js') : await import('./kt46va32_wasm_scalar.js');
    return loaded.default;
}

// One WebAssembly instance serves every codec; each codec keeps its own state in it.
function loadModule() {
    if (modulePromise === null) {
        // The library's rare warning lines go to the error stream, never among the output of a
        // program that writes data to its standard output.
        const warn = (line) => console.warn(`kt46va32: ${line}`);
        modulePromise = importCodecModule().then((createCodecModule) =>
            createCodecModule({ print: warn, printErr: warn }),
        );
        modulePromise.catch(() => {
            modulePromise = null;
        });
    }
    return modulePromise;
}

function release({ module, block, handle }) {
    module._KT46VA_CodecClose(handle);
    module._free(block);
}

// A codec that is dropped without close() gives its memory back when it is collected.
const leftOpen = new FinalizationRegistry(release);

const constructing = Symbol('constructing');

class Codec {
    #module;
    #block;
    #handle;

    constructor(token, module, block, handle) {
        if (token !== constructing) throw new TypeError('use createCodec() to make a codec');
        this.#module = module;
        this.#block = block;
        this.#handle = handle;
        leftOpen.register(this, { module, block, handle }, this);
    }

    #checkOpen(operation) {
        if (this.#handle === 0) throw new TypeError(`${operation}: the codec is closed`);
    }

    #checked(operation, status) {
        if (status !== CODEC_OK) throw new Error(`${operation}: the codec returned status ${status}`);
    }

    encode(samples) {
        this.#checkOpen('encode');
        checkTypedArray('encode', 'samples', samples, 'Int16Array');
        const count = wholeFrames('encode', 'samples', samples.length, FRAME_SAMPLES);
        const module = this.#module;
        const frames = new Uint8Array(count * FRAME_BYTES);
        const speech = this.#block + SPEECH_AT;
        const frame = this.#block + FRAME_AT;
        for (let n = 0; n < count; ++n) {
            module.HEAP16.set(
                samples.subarray(n * FRAME_SAMPLES, (n + 1) * FRAME_SAMPLES),
                speech >>> 1,
            );
            const status = module._KT46VA_SpeechEncode(
                this.#handle,
                speech,
                frame,
                this.#block + COUNT_AT,
            );
            this.#checked('encode', status);
            frames.set(module.HEAPU8.subarray(frame, frame + FRAME_BYTES), n * FRAME_BYTES);
        }
        return frames;
    }

    decode(frames, lost) {
        this.#checkOpen('decode');
        checkTypedArray('decode', 'frames', frames, 'Uint8Array');
        const count = wholeFrames('decode', 'bytes', frames.length, FRAME_BYTES);
        return this.#decodeFrames('decode', count, frames, checkLost('decode', lost, count));
    }

    conceal(count) {
        this.#checkOpen('conceal');
        if (typeof count !== 'number') {
            throw new TypeError(`conceal: count must be a number, not ${describe(count)}`);
        }
        if (!Number.isSafeInteger(count) || count < 0) {
            throw new RangeError(`conceal: count must be a whole number from 0 up, not ${count}`);
        }
        return this.#decodeFrames('conceal', count, null, null);
    }

    // Decodes count frames; with no frames, every frame is lost and concealed.
    #decodeFrames(operation, count, frames, lost) {
        const module = this.#module;
        const samples = new Int16Array(count * FRAME_SAMPLES);
        const speech = this.#block + SPEECH_AT;
        const frame = this.#block + FRAME_AT;
        for (let n = 0; n < count; ++n) {
            const present = frames !== null && !(lost !== null && lost[n]);
            if (present) {
                module.HEAPU8.set(frames.subarray(n * FRAME_BYTES, (n + 1) * FRAME_BYTES), frame);
            }
            const status = module._KT46VA_SpeechDecode(
                this.#handle,
                present ? frame : 0,
                speech,
                this.#block + COUNT_AT,
            );
            this.#checked(operation, status);
            samples.set(
                module.HEAP16.subarray(speech >>> 1, (speech >>> 1) + FRAME_SAMPLES),
                n * FRAME_SAMPLES,
            );
        }
        return samples;
    }

    resetEncoder() {
        this.#checkOpen('resetEncoder');
        this.#checked('resetEncoder', this.#module._KT46VA_EncodeInit(this.#handle));
    }

    resetDecoder() {
        this.#checkOpen('resetDecoder');
        this.#checked('resetDecoder', this.#module._KT46VA_DecodeInit(this.#handle));
    }

    get closed() {
        return this.#handle === 0;
    }

    close() {
        if (this.#handle === 0) return;
        leftOpen.unregister(this);
        release({ module: this.#module, block: this.#block, handle: this.#handle });
        this.#handle = 0;
    }
}

/**
 * Makes a codec: an encoder and a decoder with separate state, for both directions of one
 * conversation. Codecs are independent of each other.
 */
export async function createCodec() {
    const module = await loadModule();
    const block = module._malloc(BLOCK_BYTES);
    if (block === 0) throw new Error('createCodec: out of WebAssembly memory');
    if (module._KT46VA_CodecOpen(block + HANDLE_AT) !== CODEC_OK) {
        module._free(block);
        throw new Error('createCodec: out of WebAssembly memory for a codec instance');
    }
    const handle = module.HEAPU32[(block + HANDLE_AT) >>> 2];
    return new Codec(constructing, module, block, handle);
}
