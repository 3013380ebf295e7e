// The G.729 listening lab: takes an audio file, a recording or a coded file, codes it through
// the channel that the controls describe (in a worker, again at once when a control changes),
// and offers the original and the coded speech side by side, the facts and the downloads.
import { CODEC_RATE, decodeAudio, sampleWav } from './audio_in.js';
import { FRAME_BYTES, FRAME_SAMPLES, readBitstream, writeG192 } from './kt46va32/index.js';
import { startRecording } from './microphone.js';
import { Player } from './player.js';
import { drawWaveform, formatTime } from './waveform.js';

// Coded files are known by these endings; any other file is tried as audio first.
const CODED_ENDINGS = /\.(g729|g192|bit|cod)$/i;
// The decoder's output for input sample i is sample i + 40 of the coded timeline.
const CODEC_DELAY_SAMPLES = 40;

const $ = (id) => document.getElementById(id);
const view = {
    input: $('file'),
    drop: $('drop'),
    record: $('record'),
    meter: $('meter'),
    recordTime: $('record-time'),
    status: $('status'),
    progress: $('progress'),
    level: $('level'),
    loss: $('loss'),
    lossValue: $('loss-value'),
    seed: $('seed'),
    newSeed: $('new-seed'),
    concealment: $('concealment'),
    result: $('result'),
    canvas: $('waveform'),
    playhead: $('playhead'),
    play: $('play'),
    seek: $('seek'),
    elapsed: $('elapsed'),
    downloads: { wav: $('download-wav'), g729: $('download-g729'), g192: $('download-g192') },
};

let source = null; // what was given: see audioSource and codedSource
let coded = null; // the last outcome of the worker for source
let job = 0; // the number of the newest job sent to the worker
let recording = null; // { stop, startedAt } while recording
const player = new Player(followPlayer);
let following = false; // whether an animation frame follows the playing position

function setStatus(state, text) {
    view.status.dataset.state = state;
    view.status.textContent = text;
}

function show(id, text, value = text) {
    $(id).textContent = text;
    $(id).dataset.value = String(value);
}

// ---- settings -------------------------------------------------------------------------------

function randomSeed() {
    return String(crypto.getRandomValues(new Uint32Array(1))[0]);
}

// The channel as the controls describe it; the seed as a decimal string of up to 2^64 - 1.
function settings() {
    const seedText = view.seed.value.trim();
    const valid = /^[0-9]{1,20}$/.test(seedText) && BigInt(seedText) < 2n ** 64n;
    return {
        level: view.level.value,
        percent: Number(view.loss.value),
        burst: document.querySelector('input[name="pattern"]:checked').value === 'burst',
        seed: valid ? seedText : null,
        concealment: view.concealment.value,
    };
}

function describeSettings(chosen, kind) {
    const parts = [];
    if (kind === 'audio') parts.push(`level ${chosen.level}`);
    if (chosen.percent > 0) {
        parts.push(`${chosen.percent} % of frames lost ${chosen.burst ? 'in bursts' : 'at random'}, seed ${chosen.seed}`);
    } else {
        parts.push('no frames lost in the channel');
    }
    parts.push(`${chosen.concealment} concealment`);
    return parts.join(' · ');
}

// What downloads are called: the input's name, then the settings that shaped them.
function downloadStem(chosen) {
    const parts = [source.stem];
    if (source.kind === 'audio') parts.push(`g729a-${chosen.level}`);
    if (chosen.percent > 0) parts.push(`loss${chosen.percent}${chosen.burst ? 'burst' : ''}-seed${chosen.seed}`);
    if (coded.lost.some((isLost) => isLost)) parts.push(chosen.concealment);
    return parts.join('-');
}

// ---- coding in the worker --------------------------------------------------------------------

const worker = new Worker(new URL('coder.js', import.meta.url), { type: 'module' });
const workerReady = new Promise((resolve, reject) => {
    worker.addEventListener('message', ({ data }) => data.ready && resolve(), { once: true });
    worker.addEventListener('error', (event) => reject(new Error(event.message || 'the worker did not start')), { once: true });
});

worker.addEventListener('message', ({ data }) => {
    if (data.job !== job) return; // a job that a newer one replaced
    if (data.progress !== undefined) {
        view.progress.value = data.progress;
        setStatus('coding', `${source.verb} ${source.name}: ${Math.floor(100 * data.progress)} %`);
    } else if (data.error) {
        view.progress.hidden = true;
        setStatus('error', `${source.name}: ${data.error}`);
    } else if (data.result) {
        finish(data.result, data.job);
    }
});

// Codes the source with the settings, replacing any job still running.
function recode() {
    if (source === null) return;
    const chosen = settings();
    if (chosen.seed === null) {
        setStatus('error', 'The seed must be a whole number from 0 to 18446744073709551615.');
        return;
    }
    const message = { job: ++job, settings: chosen };
    if (source.kind === 'audio') message.samples = source.samples;
    else Object.assign(message, { frames: source.frames, lost: source.lost });
    view.progress.value = 0;
    view.progress.hidden = false;
    // What is shown is of the settings before, until the new result replaces it.
    view.result.setAttribute('aria-busy', 'true');
    setStatus('coding', `${source.verb} ${source.name}…`);
    coded = null;
    worker.postMessage(message);
    source.chosen = chosen;
}

function countLost(lost, frames) {
    let count = 0;
    for (let n = 0; n < frames; ++n) if (lost[n]) ++count;
    return count;
}

// Shows what the worker gave for a job: the waveform, the facts, the downloads; nothing when a
// newer job has replaced it meanwhile.
async function finish(result, finishedJob) {
    const digest = await samplesDigest(result.speech);
    if (finishedJob !== job) return;
    coded = result;
    const chosen = source.chosen;
    const speech = result.speech;
    // The input's own frames: for audio, without the one that brings out its last samples.
    const frameCount = source.kind === 'audio' ? Math.ceil(source.samples.length / FRAME_SAMPLES) : result.lost.length;
    const lostCount = countLost(result.lost, frameCount);
    const seconds = speech.length / CODEC_RATE;

    show('name', source.name);
    show('format', source.description, source.format);
    show('duration', formatTime(seconds, 2), seconds);
    show('frames', frameCount.toLocaleString('en'), frameCount);
    const share = frameCount > 0 ? ` (${((100 * lostCount) / frameCount).toFixed(1)} %)` : '';
    show('lost', `${lostCount.toLocaleString('en')}${share}`, lostCount);
    show('settings', describeSettings(chosen, source.kind));
    show('samples', `${speech.length.toLocaleString('en')} at 8000 Hz`, speech.length);
    const messages = Object.entries(result.warnings);
    show('messages', messages.length === 0 ? 'none' : messages.map(([line, count]) => `${line} (${count}×)`).join(', '));
    show('digest', digest);

    offerDownloads(result, frameCount, downloadStem(chosen));
    player.setTracks({ original: source.kind === 'audio' ? source.samples : null, coded: speech });
    // Coded files have no original to compare with, and were encoded elsewhere.
    $('ab').disabled = source.kind !== 'audio';
    view.level.disabled = source.kind !== 'audio';
    view.seek.max = String(Math.max(0.1, player.duration));
    view.result.hidden = false;
    view.result.setAttribute('aria-busy', 'false');
    view.progress.hidden = true;
    redraw();
    showTransport();
    const done = source.verb === 'Coding' ? 'Coded' : 'Decoded';
    setStatus('done', source.warning ? `${done} ${source.name}. Warning: ${source.warning}` : `${done} ${source.name}.`);
}

// Hex SHA-256 of the samples as 16-bit little-endian bytes, where the browser offers it.
async function samplesDigest(samples) {
    if (!globalThis.crypto?.subtle) return 'not available in this context';
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function offerDownloads(result, frameCount, stem) {
    const frames = result.frames.subarray(0, frameCount * FRAME_BYTES);
    const lost = result.lost.slice(0, frameCount);
    const binary = (bytes) => new Blob([bytes], { type: 'application/octet-stream' });
    const files = {
        wav: [sampleWav(result.speech), `${stem}.wav`],
        g729: [binary(frames), `${stem}.g729`],
        g192: [binary(writeG192(frames, lost)), `${stem}.g192`],
    };
    for (const [kind, [blob, name]] of Object.entries(files)) {
        const link = view.downloads[kind];
        if (link.href) URL.revokeObjectURL(link.href);
        link.href = URL.createObjectURL(blob);
        link.download = name;
    }
}

function redraw() {
    if (coded === null) return;
    drawWaveform(view.canvas, {
        coded: coded.speech,
        original: source.kind === 'audio' ? source.samples : null,
        lost: coded.lost,
        lostOffset: source.kind === 'audio' ? -CODEC_DELAY_SAMPLES : 0,
    });
}

// ---- what comes in ---------------------------------------------------------------------------

function stemOf(name) {
    return name.replace(/\.[^.]*$/, '') || 'speech';
}

function audioSource(name, samples, description, format) {
    return { kind: 'audio', name, stem: stemOf(name), samples, description, format, verb: 'Coding' };
}

function codedSource(name, stream) {
    const description = stream.format === 'g192' ? `G.192, ${stream.byteOrder}-endian words` : 'G.729 frames';
    return {
        kind: 'coded',
        name,
        stem: stemOf(name),
        frames: stream.frames,
        lost: stream.lost,
        description,
        format: stream.format,
        warning: stream.warning,
        verb: 'Decoding',
    };
}

// Why a file cannot be taken, in this page's words.
function refusal(name, error) {
    if (error.code === 'KT46VA_CAPTURE') {
        return `${name}: is a packet capture (${error.format}). This page plays coded frames (.g729) and ` +
            'G.192 files, and codes audio files; a capture is decoded by the command-line tool ' +
            '(kt46va decode) or the Python module (kt46va32.decode_capture).';
    }
    if (error.code === 'KT46VA_EMPTY') return `${name}: is empty: it holds no audio and no frames`;
    return error.message;
}

// Audio by the browser's decoder; null when it cannot decode the bytes.
async function tryAudio(bytes) {
    try {
        return await decodeAudio(bytes);
    } catch {
        return null;
    }
}

async function takeAudio(name, bytes, format) {
    setStatus('reading', `Reading ${name}…`);
    const audio = await tryAudio(bytes);
    if (audio === null) return null;
    const what = format ? `${format} audio` : 'audio';
    const channels = audio.channels === 1 ? '1 channel' : `${audio.channels} channels mixed to mono`;
    return audioSource(name, audio.samples, `${what}, ${channels}, at 8000 Hz`, 'audio');
}

// Decides what the bytes are: a capture or an empty file is refused, an audio file is coded, a
// coded file decoded; a file that is neither known as audio nor named as coded is tried as
// audio before it is read as frames.
async function sourceOf(name, bytes) {
    let stream;
    try {
        stream = readBitstream(bytes, { name });
    } catch (error) {
        if (error.code === 'KT46VA_AUDIO_FILE') {
            const audio = await takeAudio(name, bytes, error.format);
            if (audio) return audio;
            throw new Error(`${name}: looks like an audio file (${error.format}) that this browser cannot decode; ` +
                'convert it to WAV, or encode it with the command-line tool (kt46va encode)');
        }
        if (!CODED_ENDINGS.test(name)) {
            const audio = await takeAudio(name, bytes);
            if (audio) return audio;
        }
        throw new Error(refusal(name, error));
    }
    if (!CODED_ENDINGS.test(name) && stream.format !== 'g192') {
        const audio = await takeAudio(name, bytes);
        if (audio) return audio;
    }
    return codedSource(name, stream);
}

async function openBytes(name, bytes) {
    player.pause();
    try {
        source = await sourceOf(name, bytes);
    } catch (error) {
        ++job; // what the worker still gives for the last source is not shown
        source = null;
        coded = null;
        view.result.hidden = true;
        view.progress.hidden = true;
        setStatus('error', error.message);
        return;
    }
    // The result of the last input is not this one's.
    view.result.hidden = true;
    player.seek(0);
    recode();
}

async function openFile(file) {
    setStatus('reading', `Reading ${file.name}…`);
    openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

// ---- recording -------------------------------------------------------------------------------

function recordingName() {
    const now = new Date();
    const pad = (value) => String(value).padStart(2, '0');
    return `recording-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
        `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.wav`;
}

function showRecordingTime() {
    if (recording === null) return;
    view.recordTime.textContent = formatTime((performance.now() - recording.startedAt) / 1000);
    requestAnimationFrame(showRecordingTime);
}

// The meter shows the peak on a decibel scale, from -60 dB (empty) to full scale.
const METER_RANGE_DB = 60;

function showLevel(peak) {
    const decibels = peak > 0 ? 20 * Math.log10(peak) : -Infinity;
    view.meter.value = Math.max(0, 1 + decibels / METER_RANGE_DB);
    view.meter.setAttribute('aria-valuetext', Number.isFinite(decibels) ? `${Math.round(decibels)} dB` : 'silence');
}

async function toggleRecording() {
    if (recording !== null) {
        const { stop } = recording;
        recording = null;
        view.record.textContent = 'Record';
        view.record.setAttribute('aria-pressed', 'false');
        const { bytes, seconds, rate } = await stop();
        view.record.dataset.seconds = String(seconds);
        view.record.dataset.rate = String(rate);
        view.recordTime.textContent = formatTime(seconds);
        openBytes(recordingName(), bytes);
        return;
    }
    setStatus('recording', 'Waiting for the microphone (the browser may ask whether to allow it)…');
    try {
        const { stop } = await startRecording(showLevel);
        recording = { stop, startedAt: performance.now() };
    } catch (error) {
        setStatus('error', `The microphone could not be opened: ${error.message}`);
        return;
    }
    view.record.textContent = 'Stop';
    view.record.setAttribute('aria-pressed', 'true');
    setStatus('recording', 'Recording from the microphone; press Stop to code it.');
    showRecordingTime();
}

// ---- listening -------------------------------------------------------------------------------

function showTransport() {
    const position = player.position;
    const duration = player.duration;
    view.play.textContent = player.playing ? 'Pause' : 'Play';
    view.play.dataset.track = player.selected;
    const buffer = player.buffer;
    if (buffer) {
        view.play.dataset.bufferRate = String(buffer.sampleRate);
        view.play.dataset.bufferLength = String(buffer.length);
    }
    view.seek.value = String(position);
    const text = `${formatTime(position)} / ${formatTime(duration)}`;
    view.seek.setAttribute('aria-valuetext', text);
    view.elapsed.textContent = text;
    view.elapsed.dataset.value = String(position);
    view.playhead.style.left = `${duration > 0 ? (100 * position) / duration : 0}%`;
}

// Shows the transport on every animation frame while playing.
function followPlayer() {
    showTransport();
    if (!player.playing || following) return;
    following = true;
    const next = () => {
        showTransport();
        if (player.playing) requestAnimationFrame(next);
        else following = false;
    };
    requestAnimationFrame(next);
}

// ---- controls --------------------------------------------------------------------------------

view.input.addEventListener('change', () => {
    if (view.input.files.length > 0) openFile(view.input.files[0]);
});
view.drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    view.drop.classList.add('over');
});
view.drop.addEventListener('dragleave', () => view.drop.classList.remove('over'));
view.drop.addEventListener('drop', (event) => {
    event.preventDefault();
    view.drop.classList.remove('over');
    if (event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
});
view.record.addEventListener('click', toggleRecording);

for (const control of [view.level, view.concealment, view.seed, ...document.querySelectorAll('input[name="pattern"]')]) {
    control.addEventListener('change', recode);
}
view.loss.addEventListener('input', () => {
    view.lossValue.textContent = `${view.loss.value} %`;
    view.loss.setAttribute('aria-valuetext', `${view.loss.value} %`);
});
view.loss.addEventListener('change', recode);
view.newSeed.addEventListener('click', () => {
    view.seed.value = randomSeed();
    recode();
});

view.play.addEventListener('click', () => (player.playing ? player.pause() : player.play()));
for (const radio of document.querySelectorAll('input[name="track"]')) {
    radio.addEventListener('change', () => {
        player.select(radio.value);
        showTransport();
    });
}
view.seek.addEventListener('input', () => {
    player.seek(Number(view.seek.value));
    showTransport();
});
view.canvas.addEventListener('click', (event) => {
    const box = view.canvas.getBoundingClientRect();
    player.seek(((event.clientX - box.left) / box.width) * player.duration);
    showTransport();
});
new ResizeObserver(redraw).observe(view.canvas);

view.seed.value = randomSeed();

// The codec loads in the worker before a file is chosen, which shows at once whether this
// browser can run it.
workerReady
    .then(() => setStatus('ready', 'Choose a file, drop one here, or record.'))
    .catch((error) => setStatus('error', `The codec could not be loaded: ${error.message}`));

// For the browser's console and the tests: what is shown, as data.
globalThis.lab = {
    get source() {
        return source;
    },
    get coded() {
        return coded;
    },
    player,
};
