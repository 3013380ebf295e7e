// The player page in headless Chromium: the bundled clip's frames are chosen in its file input,
// once as plain frames and once as G.192 with lost frames, and what the page writes into the
// document must match the native library's decoding; damaged, cut, empty and audio files get
// the command-line tool's messages. The page may reach nothing but its own
// local server. A screenshot of the page is left in the build's test output.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startServer } from '../page/serve.mjs';
import { Chromium } from './chromium.mjs';
import {
    FRAME_BYTES,
    FRAME_SAMPLES,
    importPackage,
    lossPatterns,
    nativeDecode,
    nativeEncode,
    outputFolder,
    samplesDigest,
    setting,
    speechClip,
} from './support.mjs';

const STEP_MILLISECONDS = 30000;
const { writeG192 } = await importPackage();

let server;
let browser;
let session;
const requests = [];
const pageErrors = [];

// Evaluates an expression in the page and returns its value.
async function evaluate(expression, options = {}) {
    const { result, exceptionDetails } = await browser.send(
        'Runtime.evaluate',
        { expression, returnByValue: true, awaitPromise: true, ...options },
        session,
    );
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description}`);
    return result.value;
}

// Polls the page until the status has one of the states, within a bounded time.
async function waitForState(states) {
    const deadline = Date.now() + STEP_MILLISECONDS;
    for (;;) {
        const state = await evaluate("document.getElementById('status').dataset.state");
        if (states.includes(state)) return state;
        if (Date.now() > deadline) throw new Error(`the page stayed in state ${state}`);
        await new Promise((resume) => setTimeout(resume, 50));
    }
}

// What the page shows about the decoded file, from the elements' data-value attributes.
function shown() {
    return evaluate(`Object.fromEntries(
        ['name', 'format', 'frames', 'lost', 'samples', 'digest', 'duration']
            .map((id) => [id, document.getElementById(id).dataset.value]))`);
}

// Chooses the file in the page's file input, as a user would, and waits for the outcome.
async function chooseFile(path) {
    const { root } = await browser.send('DOM.getDocument', {}, session);
    const input = { nodeId: root.nodeId, selector: '#file' };
    const { nodeId } = await browser.send('DOM.querySelector', input, session);
    await browser.send('DOM.setFileInputFiles', { nodeId, files: [path] }, session);
    const state = await waitForState(['done', 'error']);
    const status = await evaluate("document.getElementById('status').textContent");
    return { state, status };
}

// How many pixels of the waveform canvas are drawn in the speech colour and in the colour that
// marks lost frames.
function canvasInk() {
    return evaluate(`(() => {
        const canvas = document.getElementById('waveform');
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let speech = 0;
        let lost = 0;
        for (let i = 0; i < pixels.length; i += 4) {
            if (pixels[i + 3] === 0) continue;
            if (pixels[i + 2] > 150 && pixels[i] < 100) ++speech;
            if (pixels[i] > 150 && pixels[i + 2] < 100) ++lost;
        }
        return { speech, lost };
    })()`);
}

async function decodeInPage(path) {
    const { state, status } = await chooseFile(path);
    assert.equal(state, 'done', `the page reports: ${status}`);
    return shown();
}

before(async () => {
    server = await startServer({ packageFolder: setting('KT46VA_WASM_PACKAGE') });
    browser = new Chromium(setting('KT46VA_CHROMIUM'));
    session = await browser.openPage();
    browser.onEvent(({ method, params, sessionId }) => {
        if (sessionId !== session) return;
        if (method === 'Network.requestWillBeSent') requests.push(params.request.url);
        if (method === 'Runtime.exceptionThrown') pageErrors.push(params.exceptionDetails.exception?.description);
        if (method === 'Log.entryAdded' && params.entry.level === 'error') pageErrors.push(params.entry.text);
    });
    for (const domain of ['Page', 'Runtime', 'Network', 'Log', 'DOM']) {
        await browser.send(`${domain}.enable`, {}, session);
    }
    await browser.send(
        'Emulation.setDeviceMetricsOverride',
        { width: 1000, height: 900, deviceScaleFactor: 1, mobile: false },
        session,
    );
    const loaded = browser.waitForEvent((event) => event.method === 'Page.loadEventFired', STEP_MILLISECONDS, 'page load');
    await browser.send('Page.navigate', { url: server.url }, session);
    await loaded;
});

after(async () => {
    await browser?.close();
    await server?.close();
});

test('the page decodes the chosen files as the native library does', { timeout: 120000 }, async (t) => {
    assert.equal(await waitForState(['ready', 'error']), 'ready', 'the codec loads in the page');

    const clip = speechClip();
    const frames = nativeEncode(clip);
    const count = frames.length / FRAME_BYTES;
    const folder = outputFolder();

    const plainPath = join(folder, 'clip.g729');
    writeFileSync(plainPath, frames);
    const plain = await decodeInPage(plainPath);
    assert.deepEqual(plain, {
        name: 'clip.g729',
        format: 'g729',
        frames: String(count),
        lost: '0',
        samples: String(count * FRAME_SAMPLES),
        digest: samplesDigest(nativeDecode(frames, null)),
        duration: String((count * FRAME_SAMPLES) / 8000),
    });

    const plainInk = await canvasInk();
    assert.ok(plainInk.speech > 5000, `the waveform is drawn (${plainInk.speech} pixels)`);
    assert.equal(plainInk.lost, 0, 'no frame is marked lost');

    const { lost } = lossPatterns(count).find(({ name }) => name.startsWith('bursts'));
    const lossyPath = join(folder, 'clip-lossy.g192');
    writeFileSync(lossyPath, writeG192(frames, lost));
    const lossy = await decodeInPage(lossyPath);
    assert.equal(lossy.format, 'g192');
    assert.equal(lossy.frames, String(count));
    assert.equal(lossy.lost, String(lost.filter((isLost) => isLost).length));
    assert.equal(lossy.samples, String(count * FRAME_SAMPLES));
    assert.equal(lossy.digest, samplesDigest(nativeDecode(frames, lost)));

    assert.ok((await canvasInk()).lost > 100, 'the lost frames are marked under the waveform');

    const { data } = await browser.send('Page.captureScreenshot', { format: 'png' }, session);
    const screenshot = join(folder, 'browser-page.png');
    writeFileSync(screenshot, Buffer.from(data, 'base64'));
    t.diagnostic(`screenshot of the page: ${screenshot}`);

    // Play hands the speech to Web Audio as an 8000 Hz buffer of every sample.
    await evaluate("document.getElementById('play').click()", { userGesture: true });
    const buffer = await evaluate("({ ...document.getElementById('play').dataset })");
    assert.deepEqual(buffer, { bufferRate: '8000', bufferLength: String(count * FRAME_SAMPLES) });
    assert.equal(await evaluate("document.getElementById('play').textContent"), 'Stop');
    await evaluate("document.getElementById('play').click()", { userGesture: true });

    assert.deepEqual(pageErrors, [], 'no errors in the page');
    const foreign = requests.filter((url) => !url.startsWith(server.url) && !url.startsWith('data:'));
    assert.deepEqual(foreign, [], 'the page requests nothing but its own files');
    assert.ok(requests.some((url) => url.endsWith('/kt46va32/kt46va32_wasm.js')), 'the codec came from the local server');
});

// What the page says about files it cannot decode, or only in part; each message is the
// command-line tool's.
const REPORTS = [
    {
        name: 'damaged.g192',
        bytes: () => Uint8Array.from([0x21, 0x6b, 80, 0, ...new Array(160).fill(0x7f), 0x34, 0x12, 80, 0]),
        state: 'error',
        status: /^damaged\.g192: no G\.192 sync word at byte offset 164$/,
    },
    {
        name: 'speech.wav',
        bytes: () => readFileSync(setting('KT46VA_SPEECH_CLIP')),
        state: 'error',
        status: /^speech\.wav: looks like an audio file \(WAV\), not a bitstream; encode it with 'kt46va encode'/,
    },
    { name: 'empty.g729', bytes: () => new Uint8Array(0), state: 'error', status: /^empty\.g729: is empty$/ },
    {
        name: 'cut.g729',
        bytes: () => new Uint8Array(25),
        state: 'done',
        status: /^Decoded cut\.g729\. Warning: cut\.g729: 25 bytes is not a whole number of 10-byte frames: 5 bytes left over at byte offset 20; the 2 whole frames before the cut are kept, its 5 bytes left out$/,
        frames: '2',
    },
];

test('files that cannot be decoded, or only in part, are reported in the page', { timeout: 60000 }, async () => {
    for (const report of REPORTS) {
        const path = join(outputFolder(), report.name);
        writeFileSync(path, report.bytes());
        const { state, status } = await chooseFile(path);
        assert.equal(state, report.state, `${report.name}: ${status}`);
        assert.match(status, report.status);
        const result = await evaluate("document.getElementById('result').hidden");
        assert.equal(result, report.state === 'error', `${report.name}: the result is shown only when decoded`);
        if (report.frames) assert.equal((await shown()).frames, report.frames);
    }
});
