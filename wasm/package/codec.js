// A codec: an encoder at a chosen level and a decoder, with separate state, over one instance of
// the companion library in the WebAssembly module.
import { checkChoice, checkLost, checkTypedArray, describe, wholeFrames } from './checks.js';
import {
    COUNT_AT,
    FRAME_AT,
    FRAME_BYTES,
    FRAME_SAMPLES,
    LEVELS,
    SPEECH_AT,
    checkStatus,
    closeInstance,
    openChosen,
    registerForCollection,
    sampleArray,
} from './instances.js';

const constructing = Symbol('constructing');

class Codec {
    #module;
    #block;
    #handle;
    #resources;
    #level;

    constructor(token, module, opened, level) {
        if (token !== constructing) throw new TypeError('use createCodec() to make a codec');
        this.#module = module;
        this.#block = opened.block;
        this.#handle = opened.handle;
        this.#resources = opened.resources;
        this.#level = level;
        registerForCollection(this, opened.resources);
    }

    #checkOpen(operation) {
        if (this.#handle === 0) throw new TypeError(`${operation}: the codec is closed`);
    }

    /** The encoder level: 'standard', 'high' or 'best'. */
    get level() {
        return LEVELS[this.#level];
    }

    /** Sets the level of the frames encoded from the next call on; the encoder's state carries over. */
    setLevel(level) {
        this.#checkOpen('setLevel');
        const number = checkChoice('setLevel', 'level', level ?? null, LEVELS);
        checkStatus('setLevel', this.#module._KT46VAX_SetEncoderLevel(this.#handle, number));
        this.#level = number;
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
            module.HEAP16.set(samples.subarray(n * FRAME_SAMPLES, (n + 1) * FRAME_SAMPLES), speech >>> 1);
            const status = module._KT46VAX_SpeechEncode(this.#handle, speech, frame, this.#block + COUNT_AT);
            checkStatus('encode', status);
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
        const samples = sampleArray(operation, count);
        const speech = this.#block + SPEECH_AT;
        const frame = this.#block + FRAME_AT;
        for (let n = 0; n < count; ++n) {
            const present = frames !== null && !(lost !== null && lost[n]);
            if (present) {
                module.HEAPU8.set(frames.subarray(n * FRAME_BYTES, (n + 1) * FRAME_BYTES), frame);
            }
            const status = module._KT46VAX_SpeechDecode(
                this.#handle,
                present ? frame : 0,
                speech,
                this.#block + COUNT_AT,
            );
            checkStatus(operation, status);
            samples.set(module.HEAP16.subarray(speech >>> 1, (speech >>> 1) + FRAME_SAMPLES), n * FRAME_SAMPLES);
        }
        return samples;
    }

    resetEncoder() {
        this.#checkOpen('resetEncoder');
        checkStatus('resetEncoder', this.#module._KT46VAX_EncodeInit(this.#handle));
    }

    resetDecoder() {
        this.#checkOpen('resetDecoder');
        checkStatus('resetDecoder', this.#module._KT46VAX_DecodeInit(this.#handle));
    }

    get closed() {
        return this.#handle === 0;
    }

    close() {
        if (this.#handle === 0) return;
        closeInstance(this, this.#resources);
        this.#handle = 0;
    }
}

/**
 * Makes a codec: an encoder and a decoder with separate state, for both directions of one
 * conversation. Codecs are independent of each other. options.level chooses the encoder level
 * ('standard' by default); options.onWarning receives the codec's warning lines (by default
 * they go to console.warn).
 */
export async function createCodec(options) {
    const { module, opened, number } = await openChosen(
        'createCodec',
        options,
        'level',
        LEVELS,
        '_kt46va_codec_open',
        '_KT46VAX_CodecClose',
    );
    return new Codec(constructing, module, opened, number);
}
