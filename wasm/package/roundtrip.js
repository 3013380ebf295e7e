// A whole signal through the codec and a lossy channel and back, as kt46va roundtrip codes a
// file: encoded at a level, frames lost as simulateLoss draws them, decoded by a receiver, and
// aligned with the input (the codec's 40 samples of delay removed). A receiver gives out its
// slots in order whatever its own delay, so that delay needs no removing.
import { checkCallback, checkChoice, checkOptions, checkTypedArray, describe } from './checks.js';
import { CONCEALMENTS, FRAME_BYTES, FRAME_SAMPLES, LEVELS } from './instances.js';
import { simulateLoss } from './channel.js';
import { createReceiver } from './receiver.js';
import { createCodec } from './codec.js';

// The encoder looks ahead by this many samples: decoded sample i of frame k stands for input
// sample 80 k + i - 40.
const CODEC_DELAY_SAMPLES = 40;
// Frames coded between two calls of onProgress.
const PROGRESS_FRAMES = 2000;

const OPTIONS = ['level', 'concealment', 'percent', 'burst', 'seed', 'onProgress', 'onWarning', 'signal'];

// Lets the tasks waiting run, such as the one that aborts a signal.
function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * Codes samples (8000 Hz) through the channel and back. Returns { frames, lost, speech }:
 * the coded frames back to back (the input's frames as kt46va encode writes them, then the one
 * that brings out the last samples), one lost mark a frame, and the decoded speech, as many
 * samples as the input and aligned with it. Empty input gives empty output. With
 * options.signal (an AbortSignal), other tasks run between chunks of frames, and an abort stops
 * the coding with the signal's reason.
 */
export async function roundtrip(samples, options) {
    checkTypedArray('roundtrip', 'samples', samples, 'Int16Array');
    const settings = checkOptions('roundtrip', options, OPTIONS);
    const { level, concealment, percent = 0, burst = false, onProgress, onWarning, signal } = settings;
    // A loss is repeated by its seed, so one is asked for rather than made up.
    if (percent !== 0 && settings.seed === undefined) {
        throw new TypeError('roundtrip: a loss needs a seed (a whole number below 2^64), so that it can be repeated');
    }
    const seed = settings.seed ?? 0;
    if (signal !== undefined && !(signal instanceof AbortSignal)) {
        throw new TypeError(`roundtrip: signal must be an AbortSignal, not ${describe(signal)}`);
    }
    checkChoice('roundtrip', 'level', level, LEVELS);
    checkChoice('roundtrip', 'concealment', concealment, CONCEALMENTS);
    checkCallback('roundtrip', 'onProgress', onProgress);
    const received = samples.length;
    // The input's frames, and then frames of silence until the last input sample is decoded.
    const count = received === 0 ? 0 : Math.ceil((received + CODEC_DELAY_SAMPLES) / FRAME_SAMPLES);
    const lost = simulateLoss(count, { percent, burst, seed });
    const codec = await createCodec({ level, onWarning });
    let receiver;
    try {
        receiver = await createReceiver({ concealment, onWarning });
        const frames = new Uint8Array(count * FRAME_BYTES);
        const decoded = new Int16Array(count * FRAME_SAMPLES);
        const padded = new Int16Array(count * FRAME_SAMPLES);
        padded.set(samples);
        let written = 0;
        for (let start = 0; start < count; start += PROGRESS_FRAMES) {
            const end = Math.min(count, start + PROGRESS_FRAMES);
            const chunk = codec.encode(padded.subarray(start * FRAME_SAMPLES, end * FRAME_SAMPLES));
            frames.set(chunk, start * FRAME_BYTES);
            const speech = receiver.push(chunk, lost.slice(start, end));
            decoded.set(speech, written);
            written += speech.length;
            onProgress?.(end / count);
            if (signal) {
                await nextTask();
                signal.throwIfAborted();
            }
        }
        const held = receiver.flush();
        decoded.set(held, written);
        return { frames, lost, speech: decoded.slice(CODEC_DELAY_SAMPLES, CODEC_DELAY_SAMPLES + received) };
    } finally {
        codec.close();
        receiver?.close();
    }
}
