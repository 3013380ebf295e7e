// A receiver: the decoding side of a conversation, frame by frame as frames arrive or are lost,
// with a choice of concealment. The enhanced concealment holds its output back by one frame
// (10 ms), which push() reports by giving fewer samples than frames at first and flush() gives
// out at the end of the stream.
import { checkLost, checkTypedArray, wholeFrames } from './checks.js';
import {
    CONCEALMENTS,
    COUNT_AT,
    FRAME_AT,
    FRAME_BYTES,
    FRAME_SAMPLES,
    SPEECH_AT,
    checkStatus,
    closeInstance,
    openChosen,
    registerForCollection,
    sampleArray,
} from './instances.js';

const constructing = Symbol('constructing');

class Receiver {
    #module;
    #block;
    #handle;
    #resources;
    #concealment;

    constructor(token, module, opened, concealment) {
        if (token !== constructing) throw new TypeError('use createReceiver() to make a receiver');
        this.#module = module;
        this.#block = opened.block;
        this.#handle = opened.handle;
        this.#resources = opened.resources;
        this.#concealment = concealment;
        registerForCollection(this, opened.resources);
    }

    #checkOpen(operation) {
        if (this.#handle === 0) throw new TypeError(`${operation}: the receiver is closed`);
    }

    /** 'standard' or 'enhanced'. */
    get concealment() {
        return CONCEALMENTS[this.#concealment];
    }

    /** Frames (of 80 samples) by which the output trails the frames pushed: 0 or 1. */
    get delay() {
        this.#checkOpen('delay');
        return this.#module._KT46VAX_ReceiverDelay(this.#handle);
    }

    push(frames, lost) {
        this.#checkOpen('push');
        checkTypedArray('push', 'frames', frames, 'Uint8Array');
        const count = wholeFrames('push', 'bytes', frames.length, FRAME_BYTES);
        const isLost = checkLost('push', lost, count);
        const module = this.#module;
        const samples = sampleArray('push', count);
        const frame = this.#block + FRAME_AT;
        let written = 0;
        for (let n = 0; n < count; ++n) {
            const present = !(isLost !== null && isLost[n]);
            if (present) module.HEAPU8.set(frames.subarray(n * FRAME_BYTES, (n + 1) * FRAME_BYTES), frame);
            written = this.#take(samples, written, (speech, countAt) =>
                module._KT46VAX_ReceiverPush(this.#handle, present ? frame : 0, speech, countAt),
            'push');
        }
        return written === samples.length ? samples : samples.slice(0, written);
    }

    flush() {
        this.#checkOpen('flush');
        const module = this.#module;
        const held = sampleArray('flush', Math.max(0, module._KT46VAX_ReceiverDelay(this.#handle)));
        let written = 0;
        for (;;) {
            const before = written;
            written = this.#take(held, written, (speech, countAt) =>
                module._KT46VAX_ReceiverFlush(this.#handle, speech, countAt),
            'flush');
            if (written === before) break;
        }
        return written === held.length ? held : held.slice(0, written);
    }

    // Runs one push or flush call into the block and appends the samples it wrote, if any, to
    // samples at written; returns the new count.
    #take(samples, written, call, operation) {
        const module = this.#module;
        const speech = this.#block + SPEECH_AT;
        const countAt = this.#block + COUNT_AT;
        checkStatus(operation, call(speech, countAt));
        const given = module.HEAP32[countAt >>> 2];
        if (given === 0) return written;
        samples.set(module.HEAP16.subarray(speech >>> 1, (speech >>> 1) + FRAME_SAMPLES), written);
        return written + given;
    }

    reset() {
        this.#checkOpen('reset');
        checkStatus('reset', this.#module._KT46VAX_ReceiverReset(this.#handle));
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
 * Makes a receiver. options.concealment is 'standard' (the reference decoder's, no delay; the
 * default) or 'enhanced' (recovers sooner after a gap, one frame of delay); options.onWarning
 * receives the codec's warning lines (by default they go to console.warn).
 */
export async function createReceiver(options) {
    const { module, opened, number } = await openChosen(
        'createReceiver',
        options,
        'concealment',
        CONCEALMENTS,
        '_kt46va_receiver_open',
        '_KT46VAX_ReceiverClose',
    );
    return new Receiver(constructing, module, opened, number);
}
