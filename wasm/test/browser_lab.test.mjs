// The lab page in headless Chromium with audio: a dropped WAV codes to what the command-line tool
// gives for the same file (sample for sample at 8000 Hz; within the stated difference where the
// resamplers differ), the channel's seed loses the tool's frames, A/B listening keeps the
// position, the downloads are the tool's files byte for byte, every control works from the
// keyboard, and an hour of audio leaves the page answering while it is coded. Screenshots of each
// state go to the test output.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startServer } from '../page/serve.mjs';
import { PageDriver } from './page_driver.mjs';
import { FRAME_SAMPLES, outputFolder, sampleBytes, samplesDigest, samplesFromBytes, setting } from './support.mjs';

const clipPath = setting('KT46VA_SPEECH_CLIP');
const clipBytes = readFileSync(clipPath);
const clipSamples = samplesFromBytes(clipBytes.subarray(44));
const work = join(outputFolder(), 'lab');
mkdirSync(work, { recursive: true });

// The bytes of the tool's output for these arguments (OUT last), and its summary.
function toolOutput(command, options, input, ending) {
    const output = join(work, `tool-${command}-${options.join('_')}${ending}`);
    const run = spawnSync(setting('KT46VA_TOOL'), [command, ...options, input, output], { encoding: 'utf8', timeout: 120000 });
    assert.equal(run.status, 0, run.stderr);
    return { bytes: readFileSync(output), summary: run.stderr };
}

// A 16-bit WAV of interleaved samples.
function wavFile(samples, rate, channels) {
    const header = Buffer.alloc(44);
    header.write('RIFF', 0);
    header.writeUInt32LE(36 + 2 * samples.length, 4);
    header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(channels, 22);
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(2 * rate * channels, 28);
    header.writeUInt16LE(2 * channels, 32);
    header.writeUInt16LE(16, 34);
    header.write('data', 36);
    header.writeUInt32LE(2 * samples.length, 40);
    return Buffer.concat([header, sampleBytes(samples)]);
}

// Signal-to-noise ratio in dB of test against reference, over their common length.
function snr(reference, test) {
    let signal = 0;
    let noise = 0;
    for (let i = 0; i < Math.min(reference.length, test.length); ++i) {
        signal += reference[i] ** 2;
        noise += (reference[i] - test[i]) ** 2;
    }
    return 10 * Math.log10(signal / noise);
}

// The page's input samples at 8000 Hz and its decoded speech, as arrays.
function pageSignals(page) {
    return page.evaluate('({ input: Array.from(lab.source.samples ?? []), speech: Array.from(lab.coded.speech) })');
}

// Sets a control's value and tells the page, as the control does when a user changes it.
function setControl(page, selector, value) {
    return page.evaluate(`(() => {
        const control = document.querySelector(${JSON.stringify(selector)});
        if (control.type === 'radio') control.checked = true; else control.value = ${JSON.stringify(value)};
        control.dispatchEvent(new Event('input', { bubbles: true }));
        control.dispatchEvent(new Event('change', { bubbles: true }));
    })()`);
}

async function setChannel(page, { level = 'standard', percent = 0, burst = false, seed = '1', concealment = 'standard' }) {
    await setControl(page, '#level', level);
    await setControl(page, '#seed', seed);
    await setControl(page, `input[name="pattern"][value="${burst ? 'burst' : 'random'}"]`);
    await setControl(page, '#concealment', concealment);
    await setControl(page, '#loss', String(percent));
    const { state, status } = await page.outcome();
    assert.equal(state, 'done', status);
}

// Drops the bundled clip on the page, unless it is what the page holds already.
async function loadClip(page) {
    if (await page.evaluate("lab.source?.name === 'dev-en-000.wav'")) return;
    const { state, status } = await page.dropFile('dev-en-000.wav', clipBytes);
    assert.equal(state, 'done', status);
}

let server;
let page;
let loadedRequests; // how many requests the page had made when it was ready

before(async () => {
    server = await startServer({ packageFolder: setting('KT46VA_WASM_PACKAGE') });
    page = await PageDriver.open(server.url, { height: 1500 });
    assert.equal(await page.waitForState(['ready', 'error']), 'ready');
    loadedRequests = page.requests.length;
});

after(async () => {
    await page?.close();
    await server?.close();
});

describe('audio in, through the channel and out', () => {
    test('a dropped 8 kHz WAV codes to the tool’s roundtrip, sample for sample, and downloads the tool’s files', { timeout: 120000 }, async (t) => {
        await page.screenshot('lab-ready');
        const { state, status } = await page.dropFile('dev-en-000.wav', clipBytes);
        assert.equal(state, 'done', status);
        assert.equal(status, 'Coded dev-en-000.wav.');
        const roundtrip = toolOutput('roundtrip', ['-q'], clipPath, '.wav');
        const frameCount = Math.ceil(clipSamples.length / FRAME_SAMPLES);
        const shown = await page.shown();
        assert.deepEqual(shown, {
            name: 'dev-en-000.wav',
            format: 'audio',
            frames: String(frameCount),
            lost: '0',
            samples: String(clipSamples.length),
            digest: samplesDigest(samplesFromBytes(roundtrip.bytes.subarray(44))),
            duration: String(clipSamples.length / 8000),
            settings: 'level standard · no frames lost in the channel · standard concealment',
        });
        assert.equal(await page.evaluate("document.getElementById('format').textContent"), 'WAV audio, 1 channel, at 8000 Hz');
        const { input } = await pageSignals(page);
        assert.deepEqual(Int16Array.from(input), clipSamples, 'at 8000 Hz the page takes the samples as they are');

        const expected = [
            ['download-wav', 'dev-en-000-g729a-standard.wav', roundtrip.bytes],
            ['download-g729', 'dev-en-000-g729a-standard.g729', toolOutput('encode', ['-q'], clipPath, '.g729').bytes],
            ['download-g192', 'dev-en-000-g729a-standard.g192', toolOutput('encode', ['-q'], clipPath, '.g192').bytes],
        ];
        for (const [link, name, bytes] of expected) {
            const saved = await page.download(link);
            assert.equal(saved.name, name);
            assert.ok(saved.bytes.equals(bytes), `${name} is byte for byte the tool's file`);
        }
        t.diagnostic(`screenshot: ${await page.screenshot('lab-audio')}`);
    });

    test('a coded file, big-endian G.192 here, decodes to the tool’s WAV, and the facts give its byte order', { timeout: 60000 }, async () => {
        await setChannel(page, {});
        const little = toolOutput('encode', ['-q'], clipPath, '.g192').bytes;
        const big = Buffer.alloc(little.length);
        for (let at = 0; at < little.length; at += 2) big.writeUInt16BE(little.readUInt16LE(at), at);
        const path = join(work, 'clip-be.g192');
        writeFileSync(path, big);
        const { state, status } = await page.chooseFile(path);
        assert.equal(state, 'done', status);
        assert.equal(await page.evaluate("document.getElementById('format').textContent"), 'G.192, big-endian words');
        assert.equal(await page.evaluate("document.getElementById('level').disabled"), true, 'the level is for audio coded here');
        const saved = await page.download('download-wav');
        assert.equal(saved.name, 'clip-be.wav');
        assert.ok(saved.bytes.equals(toolOutput('decode', ['-q'], path, '.wav').bytes), 'the tool decodes it to the same file');
    });

    const channels = [
        { percent: 10, burst: true, seed: '42', concealment: 'standard', name: 'dev-en-000-g729a-standard-loss10burst-seed42-standard.wav' },
        { percent: 5, burst: false, seed: '18446744073709551615', concealment: 'standard', name: 'dev-en-000-g729a-standard-loss5-seed18446744073709551615-standard.wav' },
        { percent: 30, burst: false, seed: '7', concealment: 'standard', name: 'dev-en-000-g729a-standard-loss30-seed7-standard.wav' },
    ];
    for (const channel of channels) {
        test(`the channel at ${channel.percent} %${channel.burst ? ' in bursts' : ''} with seed ${channel.seed} loses the tool’s frames`, { timeout: 60000 }, async () => {
            await loadClip(page);
            await setChannel(page, channel);
            const options = ['--loss', String(channel.percent), '--seed', channel.seed, ...(channel.burst ? ['--burst'] : [])];
            const roundtrip = toolOutput('roundtrip', options, clipPath, '.wav');
            const toolLost = Number(/(\d+) frames lost/.exec(roundtrip.summary)[1]);
            assert.equal((await page.shown()).lost, String(toolLost), roundtrip.summary);
            const saved = await page.download('download-wav');
            assert.equal(saved.name, channel.name);
            assert.ok(saved.bytes.equals(roundtrip.bytes), 'the decoded speech is the tool’s');
            const g192 = await page.download('download-g192');
            const marked = readG192Lost(g192.bytes);
            assert.equal(marked.filter(Boolean).length, toolLost, 'the G.192 file marks the lost frames');
        });
    }

    test('every level and concealment codes, and the settings name the download', { timeout: 60000 }, async (t) => {
        await loadClip(page);
        await setChannel(page, { level: 'high', percent: 10, burst: true, seed: '42', concealment: 'enhanced' });
        const shown = await page.shown();
        assert.equal(shown.settings, 'level high · 10 % of frames lost in bursts, seed 42 · enhanced concealment');
        assert.equal(shown.samples, String(clipSamples.length), 'the enhanced concealment’s delay is taken out');
        assert.equal((await page.download('download-wav')).name, 'dev-en-000-g729a-high-loss10burst-seed42-enhanced.wav');
        t.diagnostic(`screenshot: ${await page.screenshot('lab-loss')}`);
        await setChannel(page, { level: 'best' });
        assert.equal((await page.shown()).lost, '0');
    });

    test('a 44.1 kHz stereo WAV is resampled in the page, within the stated difference of the tool’s libsoxr', { timeout: 60000 }, async (t) => {
        // Tones in the telephone band, a little different in each channel, and one at 5 kHz that
        // a resampler to 8000 Hz must remove rather than fold to 3 kHz.
        const seconds = 3;
        const inBand = [[310, 6000], [1130, 4000], [2470, 2500], [3300, 1500]];
        const tone = (time, channel) => inBand.reduce((sum, [frequency, amplitude], k) =>
            sum + amplitude * (channel === 1 && k === 1 ? 0.5 : 1) * Math.sin(2 * Math.PI * frequency * time + k * channel), 0);
        const rate = 44100;
        const stereo = new Int16Array(2 * rate * seconds);
        for (let i = 0; i < rate * seconds; ++i) {
            for (let c = 0; c < 2; ++c) stereo[2 * i + c] = Math.round(tone(i / rate, c) + 3000 * Math.sin(2 * Math.PI * 5000 * i / rate));
        }
        const path = join(work, 'tones-44k-stereo.wav');
        writeFileSync(path, wavFile(stereo, rate, 2));
        const ideal = Array.from({ length: 8000 * seconds }, (_, i) => (tone(i / 8000, 0) + tone(i / 8000, 1)) / 2);

        await setChannel(page, {});
        const { state, status } = await page.chooseFile(path);
        assert.equal(state, 'done', status);
        assert.equal(await page.evaluate("document.getElementById('format').textContent"), 'WAV audio, 2 channels mixed to mono, at 8000 Hz');
        const { input, speech } = await pageSignals(page);
        const toolSpeech = samplesFromBytes(toolOutput('roundtrip', ['-q'], path, '.wav').bytes.subarray(44));
        assert.ok(Math.abs(input.length - toolSpeech.length) <= 1, `${input.length} samples here, ${toolSpeech.length} from the tool`);
        // The first and last 10 ms hold the resamplers' edges.
        const inner = (signal) => signal.slice(80, 8000 * seconds - 80);
        // The amplitude of one frequency in a signal at 8000 Hz.
        const amplitude = (signal, frequency) => {
            let sine = 0;
            let cosine = 0;
            inner(signal).forEach((sample, i) => {
                sine += sample * Math.sin(2 * Math.PI * frequency * (i + 80) / 8000);
                cosine += sample * Math.cos(2 * Math.PI * frequency * (i + 80) / 8000);
            });
            return (2 * Math.hypot(sine, cosine)) / inner(signal).length;
        };
        const gains = inBand.map(([frequency]) => 20 * Math.log10(amplitude(input, frequency) / amplitude(ideal, frequency)));
        const folded = 20 * Math.log10(amplitude(input, 3000) / 3000);
        const resampling = snr(inner(ideal), inner(input));
        const coding = snr(inner(Array.from(toolSpeech)), inner(speech));
        t.diagnostic(`resampling in the page: ${inBand.map(([frequency], k) => `${frequency} Hz ${gains[k].toFixed(2)} dB`).join(', ')}; ` +
            `5 kHz folded to 3 kHz at ${folded.toFixed(1)} dB; ${resampling.toFixed(1)} dB SNR against the exact signal`);
        t.diagnostic(`the page's decoded speech against the tool's: ${coding.toFixed(1)} dB SNR`);
        // The bounds that the README states, with a little room.
        assert.ok(gains.every((gain) => Math.abs(gain) < 0.05), `the telephone band passes within 0.05 dB: ${gains}`);
        assert.ok(folded < -70, `the 5 kHz tone does not fold into the band: ${folded} dB`);
        assert.ok(resampling > 65, `the resampled signal is within ${resampling.toFixed(1)} dB SNR of the exact one`);
        // Coding amplifies the small difference between the resamplers.
        assert.ok(coding > 12, `the decoded speech is within ${coding.toFixed(1)} dB SNR of the tool's`);
    });
});

// One entry a frame of a G.192 stream written little-endian: true for the lost-frame sync word.
function readG192Lost(bytes) {
    const lost = [];
    for (let at = 0; at < bytes.length; at += 164) lost.push(bytes.readUInt16LE(at) === 0x6b20);
    return lost;
}

describe('listening side by side', () => {
    test('switching between original and coded while playing keeps the position', { timeout: 60000 }, async (t) => {
        await loadClip(page);
        await setChannel(page, { percent: 10, seed: '3' });
        const position = () => page.evaluate("Number(document.getElementById('elapsed').dataset.value)");
        const track = () => page.evaluate("document.getElementById('play').dataset.track");
        await page.evaluate("document.getElementById('play').click()", { userGesture: true });
        await setControl(page, '#seek', '4');
        await new Promise((resume) => setTimeout(resume, 300));
        for (const [name, radio] of [['original', 'original'], ['coded', 'coded'], ['original', 'original']]) {
            const before = await position();
            await page.evaluate(`document.querySelector('input[name="track"][value="${radio}"]').click()`, { userGesture: true });
            const after = await position();
            assert.equal(await track(), name);
            assert.ok(before >= 4 && after >= before && after - before < 1.5, `${name}: from ${before} s to ${after} s`);
        }
        assert.equal(await page.evaluate("document.getElementById('play').dataset.bufferLength"), String(clipSamples.length));
        assert.equal(await page.evaluate("document.getElementById('play').textContent"), 'Pause');
        t.diagnostic(`screenshot: ${await page.screenshot('lab-listening')}`);
        await page.evaluate("document.getElementById('play').click()", { userGesture: true });
        const paused = await position();
        await new Promise((resume) => setTimeout(resume, 200));
        assert.equal(await position(), paused, 'pausing holds the position');
    });
});

describe('keyboard only', () => {
    // Tabs forward until the element is focused; returns the ids passed on the way.
    async function tabTo(id) {
        const passed = [];
        for (let step = 0; step < 40; ++step) {
            await page.press('Tab');
            const focused = await page.focused();
            passed.push(focused);
            if (focused === id) return passed;
        }
        throw new Error(`${id} was not reached with Tab; passed ${passed.join(', ')}`);
    }

    test('Tab reaches every control in order, and each works with its keys', { timeout: 120000 }, async (t) => {
        await loadClip(page);
        await page.evaluate("document.querySelector('input[name=\"track\"][value=\"coded\"]').click()");
        await setChannel(page, {});
        await page.evaluate('document.activeElement.blur(); window.scrollTo(0, 0)');
        const order = await tabTo('download-g192');
        const controls = ['file', 'record', 'level', 'loss', 'pattern:random', 'seed', 'new-seed', 'concealment',
            'play', 'track:coded', 'seek', 'summary', 'download-wav', 'download-g729', 'download-g192'];
        assert.deepEqual(order.filter((id) => controls.includes(id)), controls);
        await page.evaluate('document.activeElement.blur()');

        await tabTo('level');
        await page.press('ArrowDown');
        assert.equal((await page.outcome()).state, 'done');
        assert.match((await page.shown()).settings, /^level high/);

        await tabTo('loss');
        for (let n = 0; n < 3; ++n) await page.press('ArrowRight');
        assert.equal((await page.outcome()).state, 'done');
        assert.equal(await page.evaluate("document.getElementById('loss-value').textContent"), '3 %');
        await page.press('Tab');
        await page.press('ArrowRight');
        assert.equal(await page.focused(), 'pattern:burst');
        assert.equal((await page.outcome()).state, 'done');
        assert.match((await page.shown()).settings, /3 % of frames lost in bursts/);

        await tabTo('new-seed');
        const seed = await page.evaluate("document.getElementById('seed').value");
        await page.press('Enter');
        assert.equal((await page.outcome()).state, 'done');
        assert.notEqual(await page.evaluate("document.getElementById('seed').value"), seed);

        await page.press('Tab');
        assert.equal(await page.focused(), 'concealment');
        await page.press('ArrowDown');
        assert.equal((await page.outcome()).state, 'done');
        assert.match((await page.shown()).settings, /enhanced concealment$/);

        await tabTo('play');
        await page.press(' ');
        assert.equal(await page.evaluate("document.getElementById('play').textContent"), 'Pause');
        await page.press('Tab');
        await page.press('ArrowLeft');
        assert.equal(await page.focused(), 'track:original');
        assert.equal(await page.evaluate("document.getElementById('play').dataset.track"), 'original');
        await page.press('Tab');
        assert.equal(await page.focused(), 'seek');
        await page.press('End');
        const end = await page.evaluate("Number(document.getElementById('elapsed').dataset.value)");
        assert.ok(end > clipSamples.length / 8000 - 0.2, `End seeks to the end (${end} s)`);
        await page.press('Tab');
        await page.press('Enter');
        assert.equal(await page.evaluate("document.querySelector('details').open"), true, 'Enter opens the details');
        await page.press('Tab', 8);
        assert.equal(await page.focused(), 'seek', 'Shift+Tab goes back');
        t.diagnostic(`screenshot: ${await page.screenshot('lab-keyboard')}`);
        assert.deepEqual(page.pageErrors, []);
    });
});

describe('an hour of audio', () => {
    test('codes with progress while the page answers, and a change starts again at once', { timeout: 600000 }, async (t) => {
        await page.evaluate("document.querySelector('input[name=\"track\"][value=\"coded\"]').click()");
        await setChannel(page, {});
        const hour = new Int16Array(3600 * 8000);
        for (let at = 0; at < hour.length; at += clipSamples.length) hour.set(clipSamples.subarray(0, hour.length - at), at);
        const path = join(work, 'hour.wav');
        writeFileSync(path, wavFile(hour, 8000, 1));
        try {
            // The page's tasks of more than 50 ms, for the diagnostics.
            await page.evaluate(`globalThis.longTasks = [];
                new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((task) => Math.round(task.duration))))
                    .observe({ type: 'longtask' })`);
            const { root } = await page.send('DOM.getDocument');
            const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
            await page.send('DOM.setFileInputFiles', { nodeId, files: [path] });
            await page.waitForState(['coding'], 120000);

            const progress = [];
            let slowest = 0;
            let restarted = false;
            for (;;) {
                const asked = Date.now();
                const { state, value } = await page.evaluate("({ state: document.getElementById('status').dataset.state, value: document.getElementById('progress').value })");
                // A reading that waited for the result to be shown sees it shown, and is not counted.
                if (state !== 'coding') break;
                slowest = Math.max(slowest, Date.now() - asked);
                progress.push(value);
                if (!restarted && value > 0.2) {
                    // A change in the middle starts the coding again from the beginning.
                    await setControl(page, '#concealment', 'enhanced');
                    restarted = Date.now();
                    const again = await page.evaluate("document.getElementById('progress').value");
                    assert.ok(again < 0.2, `progress after the change: ${again}`);
                    await new Promise((resume) => setTimeout(resume, 1000));
                    await page.screenshot('lab-hour-coding');
                }
                await new Promise((resume) => setTimeout(resume, 100));
            }
            const { state, status } = await page.outcome(300000);
            assert.equal(state, 'done', status);
            t.diagnostic(`the page's tasks of more than 50 ms, in ms: ${(await page.evaluate('longTasks')).join(', ')}`);
            t.diagnostic(`coding the hour again took ${((Date.now() - restarted) / 1000).toFixed(1)} s`);
            t.diagnostic(`the page answered within ${slowest} ms at worst while coding; ${progress.length} progress readings`);
            assert.ok(restarted, 'the change was made while coding');
            assert.ok(new Set(progress.filter((value) => value > 0 && value < 1)).size >= 5, 'the progress moves');
            assert.ok(slowest < 2000, `the page answered within ${slowest} ms`);
            const shown = await page.shown();
            assert.equal(shown.frames, '360000');
            assert.equal(shown.duration, '3600');
            assert.match(shown.settings, /enhanced concealment$/);
            t.diagnostic(`screenshot: ${await page.screenshot('lab-hour')}`);
        } finally {
            rmSync(path, { force: true });
        }
    });
});

test('once loaded, the page asks for nothing more, whatever it was given and however it was used', () => {
    const later = page.requests.slice(loadedRequests).filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(later, []);
    assert.deepEqual(page.foreignRequests(), []);
    assert.deepEqual(page.pageErrors, []);
});

// A static host: the page and the package in one folder, served as plain files.
function startStaticServer(folder) {
    const root = resolve(folder);
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    const server = createServer((request, response) => {
        const path = resolve(root, `.${new URL(request.url, 'http://localhost').pathname.replace(/\/$/, '/index.html')}`);
        if (!path.startsWith(root + sep)) return response.writeHead(404).end();
        try {
            response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path));
        } catch {
            response.writeHead(404).end();
        }
    });
    return new Promise((done) => server.listen(0, '127.0.0.1', () => done({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((closed) => { server.closeAllConnections(); server.close(closed); }),
    })));
}

test('the site folder works from a static host', { timeout: 60000 }, async () => {
    const host = await startStaticServer(setting('KT46VA_WASM_SITE'));
    const staticPage = await PageDriver.open(host.url);
    try {
        assert.equal(await staticPage.waitForState(['ready', 'error']), 'ready', await staticPage.status());
        const { state, status } = await staticPage.dropFile('dev-en-000.wav', clipBytes);
        assert.equal(state, 'done', status);
        assert.deepEqual(staticPage.pageErrors, []);
        assert.deepEqual(staticPage.foreignRequests(), []);
    } finally {
        await staticPage.close();
        await host.close();
    }
});
