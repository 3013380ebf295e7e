// Audio into the lab: any file the browser decodes, or a recording from the microphone, as
// 16-bit mono samples at 8000 Hz. The browser's own decoder reads the file and resamples it to
// 8000 Hz (decodeAudioData in an 8000 Hz context); the channels are then mixed and rounded as
// the command-line tool mixes and rounds them. Only the resampler differs from the tool's
// (libsoxr there), and only where the file is not at 8000 Hz already.

export const CODEC_RATE = 8000;

// Rounds to the nearest integer, halves to even, as the tool's rounding (nearbyint) does.
function roundHalfToEven(value) {
    const floor = Math.floor(value);
    const fraction = value - floor;
    if (fraction !== 0.5) return fraction < 0.5 ? floor : floor + 1;
    return floor % 2 === 0 ? floor : floor + 1;
}

// The mean of the channels on the 16-bit scale, rounded and limited to 16 bits; a value that is
// no number becomes silence and an infinite one full scale.
export function mixToSamples(buffer) {
    const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
    const samples = new Int16Array(buffer.length);
    for (let i = 0; i < samples.length; ++i) {
        let sum = 0;
        for (const channel of channels) {
            const value = channel[i];
            sum += Number.isNaN(value) ? 0 : Number.isFinite(value) ? value : Math.sign(value);
        }
        const scaled = roundHalfToEven((sum / channels.length) * 32768);
        samples[i] = Math.max(-32768, Math.min(32767, scaled));
    }
    return samples;
}

/** Decodes the bytes of an audio file to { samples, channels }; rejects when the browser cannot. */
export async function decodeAudio(bytes) {
    const context = new OfflineAudioContext(1, 1, CODEC_RATE);
    const buffer = await context.decodeAudioData(bytes.slice().buffer);
    return { samples: mixToSamples(buffer), channels: buffer.numberOfChannels };
}

// A WAV file of mono samples: 16-bit PCM (format 1) or 32-bit float (format 3), with the
// 44-byte header the tool writes; write(view, at, sample) stores one sample.
function wav(samples, rate, format, sampleBytes, write) {
    const view = new DataView(new ArrayBuffer(44 + sampleBytes * samples.length));
    const text = (at, value) => [...value].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(4, 36 + sampleBytes * samples.length, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, format, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, sampleBytes * rate, true);
    view.setUint16(32, sampleBytes, true);
    view.setUint16(34, 8 * sampleBytes, true);
    text(36, 'data');
    view.setUint32(40, sampleBytes * samples.length, true);
    for (let i = 0; i < samples.length; ++i) write(view, 44 + sampleBytes * i, samples[i]);
    return new Uint8Array(view.buffer);
}

// A recording as a float WAV file, so that it takes the same way through the browser's decoder
// and resampler as a file does.
export function floatWav(samples, rate) {
    return wav(samples, rate, 3, 4, (view, at, sample) => view.setFloat32(at, sample, true));
}

// Decoded speech as a 16-bit WAV file at 8000 Hz.
export function sampleWav(samples) {
    return wav(samples, CODEC_RATE, 1, 2, (view, at, sample) => view.setInt16(at, sample, true));
}
