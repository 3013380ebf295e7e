// The lab's coding, in a Web Worker so that the page answers while an hour of speech is coded.
// One message a job: { job, samples, settings } codes audio through the channel and back as
// kt46va roundtrip does; { job, frames, lost, settings } decodes a coded file, losing in
// addition the frames the channel loses. A new job stops the one still running. Replies:
// { job, progress } now and then, then { job, result } or { job, error } (nothing for a job
// that a newer one stopped).
import { FRAME_BYTES, FRAME_SAMPLES, createReceiver, roundtrip, simulateLoss } from './kt46va32/index.js';

// Frames decoded between two progress messages.
const PROGRESS_FRAMES = 4000;

// The codec's warning lines of one job, counted by text.
function warningCounter() {
    const counts = {};
    return { counts, onWarning: (line) => (counts[line] = (counts[line] ?? 0) + 1) };
}

function channelOf(settings) {
    return { percent: settings.percent, burst: settings.burst, seed: BigInt(settings.seed) };
}

// Lets the tasks waiting run, such as the message of a newer job.
function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
}

async function codeAudio(job, samples, settings, signal) {
    const { counts, onWarning } = warningCounter();
    const result = await roundtrip(samples, {
        ...channelOf(settings),
        level: settings.level,
        concealment: settings.concealment,
        onWarning,
        onProgress: (done) => postMessage({ job, progress: done }),
        signal,
    });
    return { ...result, warnings: counts };
}

async function decodeFrames(job, frames, fileLost, settings, signal) {
    const { counts, onWarning } = warningCounter();
    const count = fileLost.length;
    const channelLost = simulateLoss(count, channelOf(settings));
    const lost = fileLost.map((isLost, n) => isLost || channelLost[n]);
    const receiver = await createReceiver({ concealment: settings.concealment, onWarning });
    try {
        const speech = new Int16Array(count * FRAME_SAMPLES);
        let written = 0;
        for (let start = 0; start < count; start += PROGRESS_FRAMES) {
            const end = Math.min(count, start + PROGRESS_FRAMES);
            const part = receiver.push(frames.subarray(start * FRAME_BYTES, end * FRAME_BYTES), lost.slice(start, end));
            speech.set(part, written);
            written += part.length;
            postMessage({ job, progress: end / count });
            await nextTask();
            signal.throwIfAborted();
        }
        speech.set(receiver.flush(), written);
        return { frames, lost, speech, warnings: counts };
    } finally {
        receiver.close();
    }
}

let running = null; // the AbortController of the job being coded

self.onmessage = async ({ data }) => {
    const { job, settings } = data;
    running?.abort();
    const controller = new AbortController();
    running = controller;
    try {
        const result = data.samples
            ? await codeAudio(job, data.samples, settings, controller.signal)
            : await decodeFrames(job, data.frames, data.lost, settings, controller.signal);
        postMessage({ job, result }, [result.speech.buffer, result.frames.buffer]);
    } catch (error) {
        if (!controller.signal.aborted) postMessage({ job, error: error.message });
    }
};

// Tells the page that the codec has loaded in the worker.
postMessage({ ready: true });
