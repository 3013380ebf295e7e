// The G.729 player: reads a chosen file, decodes it with the WebAssembly codec, draws the
// waveform with the lost frames marked, and plays the 8 kHz speech through the Web Audio API,
// which resamples it to the output device's rate.
import { FRAME_SAMPLES, createCodec, readBitstream } from './kt46va32/index.js';

const SAMPLE_RATE = 8000;

const $ = (id) => document.getElementById(id);
const view = {
    input: $('file'),
    drop: $('drop'),
    status: $('status'),
    result: $('result'),
    canvas: $('waveform'),
    playhead: $('playhead'),
    play: $('play'),
};

let decoded = null; // Int16Array of the last decoded file
let audio = null; // AudioContext, made on the first press of Play
let playing = null; // { source, startedAt } while playing

function setStatus(state, text) {
    view.status.dataset.state = state;
    view.status.textContent = text;
}

function show(id, text, value = text) {
    $(id).textContent = text;
    $(id).dataset.value = String(value);
}

function formatDuration(seconds) {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}:${(seconds - 60 * minutes).toFixed(2).padStart(5, '0')}`;
}

// Hex SHA-256 of the samples as 16-bit little-endian bytes, where the browser offers it.
async function samplesDigest(samples) {
    if (!globalThis.crypto?.subtle) return 'not available in this context';
    const bytes = new DataView(new ArrayBuffer(2 * samples.length));
    samples.forEach((sample, i) => bytes.setInt16(2 * i, sample, true));
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes.buffer));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// One vertical line per pixel column from the smallest to the largest sample under it, over a
// red band where frames were lost.
function drawWaveform(samples, lost) {
    const canvas = view.canvas;
    const scale = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(canvas.clientWidth * scale));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight * scale));
    const { width, height } = canvas;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, width, height);
    if (samples.length === 0) return;

    const perColumn = samples.length / width;
    context.fillStyle = '#d64545';
    lost.forEach((isLost, n) => {
        if (!isLost) return;
        const x = Math.floor((n * FRAME_SAMPLES) / perColumn);
        context.fillRect(x, height - 10 * scale, Math.max(1, Math.ceil(FRAME_SAMPLES / perColumn)), 10 * scale);
    });

    const middle = (height - 12 * scale) / 2;
    context.strokeStyle = '#c9d1dd';
    context.beginPath();
    context.moveTo(0, middle);
    context.lineTo(width, middle);
    context.stroke();

    context.strokeStyle = '#1f6feb';
    context.beginPath();
    for (let x = 0; x < width; ++x) {
        const start = Math.floor(x * perColumn);
        const end = Math.max(start + 1, Math.floor((x + 1) * perColumn));
        let low = 0;
        let high = 0;
        for (let i = start; i < end && i < samples.length; ++i) {
            low = Math.min(low, samples[i]);
            high = Math.max(high, samples[i]);
        }
        context.moveTo(x + 0.5, middle - (high / 32768) * middle);
        context.lineTo(x + 0.5, middle - (low / 32768) * middle + 1);
    }
    context.stroke();
}

function stopPlaying() {
    if (playing === null) return;
    playing.source.onended = null;
    playing.source.stop();
    playing = null;
    view.play.textContent = 'Play';
    view.playhead.hidden = true;
}

function movePlayhead() {
    if (playing === null) return;
    const seconds = audio.currentTime - playing.startedAt;
    view.playhead.style.left = `${Math.min(100, (100 * seconds * SAMPLE_RATE) / decoded.length)}%`;
    requestAnimationFrame(movePlayhead);
}

// The AudioBuffer holds the speech at 8000 Hz; the browser resamples it for the device.
function play() {
    if (playing !== null) {
        stopPlaying();
        return;
    }
    audio ??= new AudioContext();
    const buffer = audio.createBuffer(1, Math.max(1, decoded.length), SAMPLE_RATE);
    buffer.getChannelData(0).set(Float32Array.from(decoded, (sample) => sample / 32768));
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    source.onended = stopPlaying;
    view.play.dataset.bufferRate = String(buffer.sampleRate);
    view.play.dataset.bufferLength = String(buffer.length);
    audio.resume();
    source.start();
    playing = { source, startedAt: audio.currentTime };
    view.play.textContent = 'Stop';
    view.playhead.hidden = false;
    movePlayhead();
}

// The file's frames, read as the command-line tool reads them; null, with the status set, when
// the file is empty or is refused (an audio file, a damaged stream).
async function readFrames(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes.length === 0) {
        setStatus('error', `${file.name}: is empty`);
        return null;
    }
    try {
        return readBitstream(bytes, { name: file.name });
    } catch (error) {
        setStatus('error', error.message);
        return null;
    }
}

async function openFile(file) {
    stopPlaying();
    setStatus('decoding', `Decoding ${file.name}…`);
    try {
        const stream = await readFrames(file);
        if (stream === null) {
            view.result.hidden = true;
            return;
        }
        const codec = await createCodec();
        try {
            decoded = codec.decode(stream.frames, stream.lost);
        } finally {
            codec.close();
        }
        const frameCount = stream.lost.length;
        const lostCount = stream.lost.filter((isLost) => isLost).length;
        show('name', file.name);
        show('format', stream.format === 'g192' ? 'G.192' : 'G.729 frames', stream.format);
        show('duration', formatDuration(decoded.length / SAMPLE_RATE), decoded.length / SAMPLE_RATE);
        show('frames', frameCount.toLocaleString('en'), frameCount);
        const share = frameCount > 0 ? ` (${((100 * lostCount) / frameCount).toFixed(1)} %)` : '';
        show('lost', `${lostCount.toLocaleString('en')}${share}`, lostCount);
        show('samples', `${decoded.length.toLocaleString('en')} at 8000 Hz`, decoded.length);
        show('digest', await samplesDigest(decoded));
        view.result.hidden = false;
        drawWaveform(decoded, stream.lost);
        // A file cut inside a frame is played up to the cut, and the status says what was left out.
        setStatus('done', stream.warning ? `Decoded ${file.name}. Warning: ${stream.warning}` : `Decoded ${file.name}.`);
    } catch (error) {
        view.result.hidden = true;
        setStatus('error', `${file.name}: ${error.message}`);
    }
}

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
view.play.addEventListener('click', play);

// Loading the codec before a file is chosen shows at once whether this browser can run it.
createCodec()
    .then((codec) => {
        codec.close();
        setStatus('ready', 'Choose a file to decode.');
    })
    .catch((error) => setStatus('error', `The codec could not be loaded: ${error.message}`));
