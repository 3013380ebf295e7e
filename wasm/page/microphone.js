// Recording from the microphone: the browser asks for permission, a level meter follows the
// input, and stop() gives the recording as a float WAV file at the device's rate.
//
// The samples are collected by a ScriptProcessorNode on the page's own thread rather than an
// AudioWorklet, whose module would be fetched when recording starts: the page loads nothing
// after it has loaded.
import { floatWav } from './audio_in.js';

const BLOCK_FRAMES = 4096;

/**
 * Starts recording; onLevel(peak) gets the peak of the input (0 to 1) now and then. Resolves to
 * { stop }, where stop() ends the recording and gives { bytes, seconds, rate }.
 */
export async function startRecording(onLevel) {
    const stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    const context = new AudioContext();
    const source = context.createMediaStreamSource(stream);
    // One input channel: Web Audio mixes a stereo microphone down to the mean of its channels.
    const collector = context.createScriptProcessor(BLOCK_FRAMES, 1, 1);
    const blocks = [];
    collector.onaudioprocess = (event) => {
        const block = event.inputBuffer.getChannelData(0).slice();
        blocks.push(block);
        onLevel(block.reduce((peak, sample) => Math.max(peak, Math.abs(sample)), 0));
    };
    source.connect(collector);
    // A processor runs only while connected to the output; it writes silence there.
    collector.connect(context.destination);
    await context.resume();

    return {
        async stop() {
            collector.onaudioprocess = null;
            source.disconnect();
            collector.disconnect();
            for (const track of stream.getTracks()) track.stop();
            const rate = context.sampleRate;
            await context.close();
            const length = blocks.reduce((sum, block) => sum + block.length, 0);
            const samples = new Float32Array(length);
            let at = 0;
            for (const block of blocks) {
                samples.set(block, at);
                at += block.length;
            }
            onLevel(0);
            const bytes = new Uint8Array(await floatWav(samples, rate).arrayBuffer());
            return { bytes, seconds: length / rate, rate };
        },
    };
}
