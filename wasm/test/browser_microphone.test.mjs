// Recording in the lab page from Chromium's fake microphone, which plays the bundled clip in a
// loop and grants the permission at once: the recording is coded to as many frames as its
// length at 8000 Hz asks for, and holds speech.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startServer } from '../page/serve.mjs';
import { PageDriver } from './page_driver.mjs';
import { FRAME_SAMPLES, setting } from './support.mjs';

let server;
let page;

before(async () => {
    server = await startServer({ packageFolder: setting('KT46VA_WASM_PACKAGE') });
    page = await PageDriver.open(server.url, {
        height: 1500,
        extraFlags: [
            '--use-fake-device-for-media-stream',
            '--use-fake-ui-for-media-stream',
            `--use-file-for-fake-audio-capture=${setting('KT46VA_SPEECH_CLIP')}`,
            '--autoplay-policy=no-user-gesture-required',
        ],
    });
    assert.equal(await page.waitForState(['ready', 'error']), 'ready');
});

after(async () => {
    await page?.close();
    await server?.close();
});

test('a recording from the microphone codes to the expected length', { timeout: 120000 }, async (t) => {
    await page.evaluate("document.getElementById('record').click()", { userGesture: true });
    await page.waitForState(['recording', 'error']);
    const deadline = Date.now() + 10000;
    while ((await page.status()).startsWith('Waiting') && Date.now() < deadline) {
        await new Promise((resume) => setTimeout(resume, 50));
    }
    assert.match(await page.status(), /^Recording from the microphone/);
    assert.equal(await page.evaluate("document.getElementById('record').getAttribute('aria-pressed')"), 'true');
    // The meter follows the input: read it for 2.5 s, keeping the highest reading.
    let level = 0;
    for (let reading = 0; reading < 25; ++reading) {
        await new Promise((resume) => setTimeout(resume, 100));
        level = Math.max(level, await page.evaluate("document.getElementById('meter').value"));
    }
    t.diagnostic(`screenshot: ${await page.screenshot('lab-recording')}`);
    await page.evaluate("document.getElementById('record').click()", { userGesture: true });
    const { state, status } = await page.outcome();
    assert.equal(state, 'done', status);

    const { seconds, rate } = await page.evaluate("({ ...document.getElementById('record').dataset })");
    const samples = Math.round(Number(seconds) * 8000);
    const shown = await page.shown();
    t.diagnostic(`recorded ${seconds} s at ${rate} Hz; the meter reached ${level}`);
    assert.ok(Number(seconds) > 1.5 && Number(seconds) < 6, `${seconds} s recorded`);
    assert.ok(Math.abs(Number(shown.samples) - samples) <= 1, `${shown.samples} samples for ${seconds} s`);
    assert.equal(shown.frames, String(Math.ceil(Number(shown.samples) / FRAME_SAMPLES)));
    assert.match(shown.name, /^recording-\d{8}-\d{6}\.wav$/);
    const loudness = await page.evaluate('Math.max(...lab.coded.speech.map(Math.abs))');
    assert.ok(loudness > 1000, `the recording holds sound (peak ${loudness})`);
    assert.ok(level > 0, 'the meter moved while recording');
    t.diagnostic(`screenshot: ${await page.screenshot('lab-recorded')}`);
    assert.deepEqual(page.pageErrors, []);
});
