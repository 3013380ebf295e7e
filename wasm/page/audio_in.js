// Audio into the lab: any file the browser decodes, or a recording from the microphone, as
// 16-bit mono samples at 8000 Hz, mixed and rounded as the command-line tool mixes and rounds
// them. A WAV or FLAC file at 8000 Hz is taken sample for sample, as the tool takes it. Any
// other audio is decoded by the browser at 16000 Hz and brought to 8000 Hz by a linear-phase
// low-pass filter of this page's own: the browser's resampler (decodeAudioData straight to
// 8000 Hz) dulls the top of the telephone band by several dB and lets frequencies above 4 kHz
// fold into it. The tool resamples with libsoxr instead, so the samples differ a little.

export const CODEC_RATE = 8000;
const DECODE_RATE = 2 * CODEC_RATE;

// The low-pass filter before every second sample is taken: a Kaiser-windowed sinc of 121 taps,
// flat to 3.4 kHz and 80 dB down from 4.1 kHz, centred so that it delays nothing.
const FILTER_TAPS = 121;
const FILTER_CUTOFF_HZ = 3750;
const KAISER_BETA = 7.857; // 80 dB of stopband attenuation
// Samples mixed or filtered between two chances for the page to answer.
const BLOCK_SAMPLES = 1 << 18;

// The zeroth-order modified Bessel function, by its series.
function bessel0(x) {
    let sum = 1;
    let term = 1;
    for (let k = 1; k < 30; ++k) {
        term *= (x / (2 * k)) ** 2;
        sum += term;
    }
    return sum;
}

const FILTER = (() => {
    const middle = (FILTER_TAPS - 1) / 2;
    const cutoff = (2 * FILTER_CUTOFF_HZ) / DECODE_RATE;
    const taps = Float64Array.from({ length: FILTER_TAPS }, (_, k) => {
        const x = k - middle;
        const sinc = x === 0 ? 1 : Math.sin(Math.PI * cutoff * x) / (Math.PI * cutoff * x);
        const window = bessel0(KAISER_BETA * Math.sqrt(1 - (x / middle) ** 2)) / bessel0(KAISER_BETA);
        return cutoff * sinc * window;
    });
    const gain = taps.reduce((sum, tap) => sum + tap, 0);
    return taps.map((tap) => tap / gain);
})();

function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
}
// Rounds to the nearest integer, halves to even, as the tool's rounding (nearbyint) does.
function roundHalfToEven(value) {
    const floor = Math.floor(value);
    const fraction = value - floor;
    if (fraction !== 0.5) return fraction < 0.5 ? floor : floor + 1;
    return floor % 2 === 0 ? floor : floor + 1;
}

// What the browser's decoder turns the 16-bit sample 32767 into: Chromium divides positive
// samples by 32767 and negative ones by 32768, other browsers both by 32768. Undoing the same
// division gives back every sample of a 16-bit file exactly, as the tool reads it.
let positiveFullScale = null;

async function measureFullScale() {
    const probe = await sampleWav(Int16Array.of(32767, -32768)).arrayBuffer();
    const context = new OfflineAudioContext(1, 1, CODEC_RATE);
    const decoded = (await context.decodeAudioData(probe)).getChannelData(0);
    return decoded[0] === 1 ? 32767 : 32768;
}

// The mean of the channels on the 16-bit scale; a value that is no number becomes silence and
// an infinite one full scale. Single precision holds the mean of 16-bit samples exactly where
// it matters, at a half, and halves the memory an hour of audio takes.
async function mixDown(buffer) {
    const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
    const mixed = new Float32Array(buffer.length);
    for (let start = 0; start < mixed.length; start += BLOCK_SAMPLES) {
        const end = Math.min(mixed.length, start + BLOCK_SAMPLES);
        for (let i = start; i < end; ++i) {
            let sum = 0;
            for (const channel of channels) {
                const value = channel[i];
                const finite = Number.isNaN(value) ? 0 : Number.isFinite(value) ? value : Math.sign(value);
                sum += finite * (finite > 0 ? positiveFullScale : 32768);
            }
            mixed[i] = sum / channels.length;
        }
        await nextTask();
    }
    return mixed;
}

function toSample(value) {
    return Math.max(-32768, Math.min(32767, roundHalfToEven(value)));
}

// Every second sample of the filtered signal, at 8000 Hz and rounded: sample i stands for input
// sample 2 i.
async function halveRate(mixed) {
    const half = (FILTER_TAPS - 1) / 2;
    const output = new Int16Array(Math.ceil(mixed.length / 2));
    for (let start = 0; start < output.length; start += BLOCK_SAMPLES) {
        const end = Math.min(output.length, start + BLOCK_SAMPLES);
        for (let i = start; i < end; ++i) {
            const centre = 2 * i;
            const first = Math.max(0, centre - half);
            const last = Math.min(mixed.length - 1, centre + half);
            let sum = 0;
            for (let at = first; at <= last; ++at) sum += FILTER[at - centre + half] * mixed[at];
            output[i] = toSample(sum);
        }
        await nextTask();
    }
    return output;
}

async function roundToSamples(values) {
    const samples = new Int16Array(values.length);
    for (let start = 0; start < values.length; start += BLOCK_SAMPLES) {
        const end = Math.min(values.length, start + BLOCK_SAMPLES);
        for (let i = start; i < end; ++i) samples[i] = toSample(values[i]);
        await nextTask();
    }
    return samples;
}

// The sample rate a WAV or FLAC file declares, or null for other files.
function declaredRate(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const text = (at, length) => String.fromCharCode(...bytes.subarray(at, at + length));
    if (bytes.length >= 12 && text(0, 4) === 'RIFF' && text(8, 4) === 'WAVE') {
        for (let at = 12; at + 16 <= bytes.length; at += 8 + view.getUint32(at + 4, true) + (view.getUint32(at + 4, true) & 1)) {
            if (text(at, 4) === 'fmt ') return at + 16 <= bytes.length ? view.getUint32(at + 12, true) : null;
        }
        return null;
    }
    // FLAC: the signature, a block header, then STREAMINFO, whose rate is 20 bits at byte 10.
    if (bytes.length >= 21 && text(0, 4) === 'fLaC') return (bytes[18] << 12) | (bytes[19] << 4) | (bytes[20] >> 4);
    return null;
}

/**
 * Decodes the bytes of an audio file to { samples, channels } at 8000 Hz; rejects when the
 * browser cannot decode them. Lets the page answer between blocks of samples.
 */
export async function decodeAudio(bytes) {
    positiveFullScale ??= await measureFullScale();
    const exact = declaredRate(bytes) === CODEC_RATE;
    const context = new OfflineAudioContext(1, 1, exact ? CODEC_RATE : DECODE_RATE);
    const buffer = await context.decodeAudioData(bytes.slice().buffer);
    const mixed = await mixDown(buffer);
    return { samples: await (exact ? roundToSamples : halveRate)(mixed), channels: buffer.numberOfChannels };
}

// A WAV file of mono samples as a Blob: the 44-byte header the tool writes, for 16-bit PCM
// (format 1) or 32-bit float (format 3), then the samples as they lie in memory, which is
// little-endian, as WAV is, on every processor that browsers run on.
function wav(samples, rate, format) {
    const sampleBytes = samples.BYTES_PER_ELEMENT;
    const header = new DataView(new ArrayBuffer(44));
    const text = (at, value) => [...value].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    header.setUint32(4, 36 + sampleBytes * samples.length, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    header.setUint32(16, 16, true);
    header.setUint16(20, format, true);
    header.setUint16(22, 1, true);
    header.setUint32(24, rate, true);
    header.setUint32(28, sampleBytes * rate, true);
    header.setUint16(32, sampleBytes, true);
    header.setUint16(34, 8 * sampleBytes, true);
    text(36, 'data');
    header.setUint32(40, sampleBytes * samples.length, true);
    return new Blob([header, samples], { type: 'audio/wav' });
}

// A recording (a Float32Array) as a float WAV file, so that it takes the same way through the
// browser's decoder as a file does.
export function floatWav(samples, rate) {
    return wav(samples, rate, 3);
}

// Decoded speech (an Int16Array) as a 16-bit WAV file at 8000 Hz.
export function sampleWav(samples) {
    return wav(samples, CODEC_RATE, 1);
}
