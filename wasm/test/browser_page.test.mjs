// The lab page in headless Chromium with coded files: the bundled clip's frames are chosen in
// its file input, once as plain frames and once as G.192 with lost frames, and what the page
// shows must match the native library's decoding; damaged, cut, empty files and captures get
// messages in the page's words. The page may reach nothing but its own local server.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startServer } from '../page/serve.mjs';
import { PageDriver } from './page_driver.mjs';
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

const { writeG192 } = await importPackage();

let server;
let page;

// How many pixels of the waveform canvas are drawn in the coded speech's colour and in the
// colour that marks lost frames.
function canvasInk() {
    return page.evaluate(`(() => {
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
    const { state, status } = await page.chooseFile(path);
    assert.equal(state, 'done', `the page reports: ${status}`);
    return page.shown();
}

before(async () => {
    server = await startServer({ packageFolder: setting('KT46VA_WASM_PACKAGE') });
    page = await PageDriver.open(server.url);
});

after(async () => {
    await page?.close();
    await server?.close();
});

test('the page decodes the chosen files as the native library does', { timeout: 120000 }, async (t) => {
    assert.equal(await page.waitForState(['ready', 'error']), 'ready', 'the codec loads in the page');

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
        settings: 'no frames lost in the channel · standard concealment',
    });

    const plainInk = await canvasInk();
    assert.ok(plainInk.speech > 5000, `the waveform is drawn (${plainInk.speech} pixels)`);
    assert.equal(plainInk.lost, 0, 'no frame is marked lost');

    const { lost } = lossPatterns(count).find(({ name }) => name.startsWith('bursts'));
    const lossyPath = join(folder, 'clip-lossy.g192');
    writeFileSync(lossyPath, writeG192(frames, lost));
    const lossy = await decodeInPage(lossyPath);
    assert.equal(lossy.format, 'g192');
    assert.equal(await page.evaluate("document.getElementById('format').textContent"), 'G.192, little-endian words');
    assert.equal(lossy.frames, String(count));
    assert.equal(lossy.lost, String(lost.filter((isLost) => isLost).length));
    assert.equal(lossy.samples, String(count * FRAME_SAMPLES));
    assert.equal(lossy.digest, samplesDigest(nativeDecode(frames, lost)));

    assert.ok((await canvasInk()).lost > 100, 'the lost frames are marked under the waveform');
    t.diagnostic(`screenshot of the page: ${await page.screenshot('browser-page')}`);

    // Play hands the speech to Web Audio as an 8000 Hz buffer of every sample.
    await page.evaluate("document.getElementById('play').click()", { userGesture: true });
    const buffer = await page.evaluate("({ ...document.getElementById('play').dataset })");
    assert.deepEqual(buffer, { bufferRate: '8000', bufferLength: String(count * FRAME_SAMPLES), track: 'coded' });
    assert.equal(await page.evaluate("document.getElementById('play').textContent"), 'Pause');
    await page.evaluate("document.getElementById('play').click()", { userGesture: true });

    assert.deepEqual(page.pageErrors, [], 'no errors in the page');
    assert.deepEqual(page.foreignRequests(), [], 'the page requests nothing but its own files');
    assert.ok(page.requests.some((url) => url.endsWith('/kt46va32/kt46va32_wasm.js')), 'the codec came from the local server');
});

// A capture's first bytes, then enough zeros to pass for frames if it were not recognised.
const capture = (magic) => () => Uint8Array.from([...magic, ...new Array(36).fill(0)]);
const CAPTURE_MESSAGE = 'This page plays coded frames \\(\\.g729\\) and G\\.192 files, and codes audio files; a capture is ' +
    'decoded by the command-line tool \\(kt46va decode\\) or the Python module \\(kt46va32\\.decode_capture\\)\\.$';

// What the page says about files it cannot decode, or only in part; no message names a
// command-line flag, which cannot be given here.
const REPORTS = [
    {
        name: 'damaged.g192',
        bytes: () => Uint8Array.from([0x21, 0x6b, 80, 0, ...new Array(160).fill(0x7f), 0x34, 0x12, 80, 0]),
        state: 'error',
        status: /^damaged\.g192: no G\.192 sync word at byte offset 164$/,
    },
    { name: 'empty.g729', bytes: () => new Uint8Array(0), state: 'error', status: /^empty\.g729: is empty: it holds no audio and no frames$/ },
    { name: 'call.pcap', bytes: capture([0xd4, 0xc3, 0xb2, 0xa1]), state: 'error', status: new RegExp(`^call\\.pcap: is a packet capture \\(pcap\\)\\. ${CAPTURE_MESSAGE}`) },
    { name: 'call-ns.pcap', bytes: capture([0xa1, 0xb2, 0x3c, 0x4d]), state: 'error', status: new RegExp(`^call-ns\\.pcap: is a packet capture \\(pcap\\)\\. ${CAPTURE_MESSAGE}`) },
    { name: 'call.pcapng', bytes: capture([0x0a, 0x0d, 0x0d, 0x0a]), state: 'error', status: new RegExp(`^call\\.pcapng: is a packet capture \\(pcapng\\)\\. ${CAPTURE_MESSAGE}`) },
    { name: 'call.g729', bytes: capture([0xa1, 0xb2, 0xc3, 0xd4]), state: 'error', status: /^call\.g729: is a packet capture \(pcap\)\./ },
    {
        name: 'cut.g729',
        bytes: () => new Uint8Array(25),
        state: 'done',
        status: /^Decoded cut\.g729\. Warning: cut\.g729: 25 bytes is not a whole number of 10-byte frames: 5 bytes left over at byte offset 20; the 2 whole frames before the cut are kept, its 5 bytes left out$/,
        frames: '2',
    },
];

test('files that cannot be decoded, or only in part, are reported in the page', { timeout: 60000 }, async (t) => {
    for (const report of REPORTS) {
        const path = join(outputFolder(), report.name);
        writeFileSync(path, report.bytes());
        const { state, status } = await page.chooseFile(path);
        assert.equal(state, report.state, `${report.name}: ${status}`);
        assert.match(status, report.status);
        assert.doesNotMatch(status, /--/, 'no command-line flag');
        const result = await page.evaluate("document.getElementById('result').hidden");
        assert.equal(result, report.state === 'error', `${report.name}: the result is shown only when decoded`);
        if (report.frames) assert.equal((await page.shown()).frames, report.frames);
        if (report.name === 'call.pcap') t.diagnostic(`screenshot of a refusal: ${await page.screenshot('lab-capture-refused')}`);
    }
});
