// The lab page in headless Chromium, driven as a user would drive it: files chosen or dropped,
// controls set, keys pressed, downloads saved; with what the page shows read back, the requests
// it makes and the errors it reports recorded, and screenshots written to the test output.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Chromium } from './chromium.mjs';
import { outputFolder, setting } from './support.mjs';

export const STEP_MILLISECONDS = 30000;

// Key codes of the keys the tests press.
const KEYS = {
    Tab: { code: 'Tab', keyCode: 9 },
    Enter: { code: 'Enter', keyCode: 13, text: '\r' },
    ' ': { code: 'Space', keyCode: 32, text: ' ' },
    ArrowDown: { code: 'ArrowDown', keyCode: 40 },
    ArrowUp: { code: 'ArrowUp', keyCode: 38 },
    ArrowLeft: { code: 'ArrowLeft', keyCode: 37 },
    ArrowRight: { code: 'ArrowRight', keyCode: 39 },
    PageUp: { code: 'PageUp', keyCode: 33 },
    End: { code: 'End', keyCode: 35 },
};

export class PageDriver {
    browser;
    session;
    url;
    requests = [];
    pageErrors = [];
    downloads;
    #completed = new Set(); // guids of downloads that are complete
    #waiting = new Map(); // guid → resolve, for a download not yet complete

    /** Opens url in a new Chromium (with extraFlags) at width × height. */
    static async open(url, { extraFlags = [], width = 1000, height = 900 } = {}) {
        const driver = new PageDriver();
        driver.url = url;
        driver.browser = new Chromium(setting('KT46VA_CHROMIUM'), extraFlags);
        driver.session = await driver.browser.openPage();
        driver.downloads = join(outputFolder(), 'downloads');
        mkdirSync(driver.downloads, { recursive: true });
        driver.browser.onEvent((event) => driver.#observe(event));
        for (const domain of ['Page', 'Runtime', 'Network', 'Log', 'DOM']) {
            await driver.send(`${domain}.enable`);
        }
        await driver.browser.send('Browser.setDownloadBehavior', {
            behavior: 'allowAndName', downloadPath: driver.downloads, eventsEnabled: true,
        });
        await driver.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
        const loaded = driver.browser.waitForEvent((event) => event.method === 'Page.loadEventFired', STEP_MILLISECONDS, 'page load');
        await driver.send('Page.navigate', { url });
        await loaded;
        return driver;
    }

    #observe({ method, params, sessionId }) {
        if (method === 'Browser.downloadProgress' && params.state === 'completed') {
            this.#completed.add(params.guid);
            this.#waiting.get(params.guid)?.();
        }
        if (sessionId !== this.session) return;
        if (method === 'Network.requestWillBeSent') this.requests.push(params.request.url);
        if (method === 'Runtime.exceptionThrown') this.pageErrors.push(params.exceptionDetails.exception?.description);
        if (method === 'Log.entryAdded' && params.entry.level === 'error') this.pageErrors.push(params.entry.text);
    }

    send(method, params = {}) {
        return this.browser.send(method, params, this.session);
    }

    /** Evaluates an expression in the page and returns its value. */
    async evaluate(expression, options = {}) {
        const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
            expression, returnByValue: true, awaitPromise: true, ...options,
        });
        if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description}`);
        return result.value;
    }

    /** Polls until the status is in one of the states (within milliseconds); returns the state. */
    async waitForState(states, milliseconds = STEP_MILLISECONDS) {
        const deadline = Date.now() + milliseconds;
        for (;;) {
            const state = await this.evaluate("document.getElementById('status').dataset.state");
            if (states.includes(state)) return state;
            if (Date.now() > deadline) throw new Error(`the page stayed in state ${state}`);
            await new Promise((resume) => setTimeout(resume, 50));
        }
    }

    status() {
        return this.evaluate("document.getElementById('status').textContent");
    }

    /** Waits for coding to end after a change; returns { state, status }. */
    async outcome(milliseconds = STEP_MILLISECONDS) {
        const state = await this.waitForState(['done', 'error'], milliseconds);
        return { state, status: await this.status() };
    }

    /** Chooses the file in the page's file input, as a user would, and waits for the outcome. */
    async chooseFile(path, milliseconds) {
        const { root } = await this.send('DOM.getDocument');
        const { nodeId } = await this.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
        await this.evaluate("document.getElementById('status').dataset.state = 'choosing'");
        await this.send('DOM.setFileInputFiles', { nodeId, files: [path] });
        return this.outcome(milliseconds);
    }

    /** Drops a file of these bytes on the drop zone, and waits for the outcome. */
    async dropFile(name, bytes) {
        await this.evaluate(`(() => {
            document.getElementById('status').dataset.state = 'choosing';
            const bytes = Uint8Array.from(atob('${Buffer.from(bytes).toString('base64')}'), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], ${JSON.stringify(name)}));
            const zone = document.getElementById('drop');
            zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
            zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        })()`);
        return this.outcome();
    }

    /** What the page shows, from the elements' data-value attributes. */
    shown() {
        return this.evaluate(`Object.fromEntries(
            ['name', 'format', 'frames', 'lost', 'samples', 'digest', 'duration', 'settings']
                .map((id) => [id, document.getElementById(id).dataset.value]))`);
    }

    /** Presses a key (with modifiers: 8 for Shift) on whatever has the focus. */
    async press(key, modifiers = 0) {
        const { code, keyCode, text } = KEYS[key];
        const common = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, modifiers };
        await this.send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', text, ...common });
        await this.send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
    }

    /** The id (or, lacking one, the name and value, or the tag) of the focused element. */
    focused() {
        return this.evaluate(`(() => {
            const element = document.activeElement;
            if (element.id) return element.id;
            if (element.name) return element.name + ':' + element.value;
            return element.tagName.toLowerCase();
        })()`);
    }

    /** Clicks a download link and resolves with the saved file's name and bytes. */
    async download(linkId) {
        const started = this.browser.waitForEvent((event) => event.method === 'Browser.downloadWillBegin', STEP_MILLISECONDS, 'download');
        await this.evaluate(`document.getElementById('${linkId}').click()`, { userGesture: true });
        const { params } = await started;
        if (!this.#completed.has(params.guid)) {
            await new Promise((resolve) => this.#waiting.set(params.guid, resolve));
        }
        return { name: params.suggestedFilename, bytes: readFileSync(join(this.downloads, params.guid)) };
    }

    /** Writes a screenshot of the whole page to the test output and returns its path. */
    async screenshot(name) {
        const { data } = await this.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
        const path = join(outputFolder(), `${name}.png`);
        writeFileSync(path, Buffer.from(data, 'base64'));
        return path;
    }

    /** Requests to anything but the page's own server. */
    foreignRequests() {
        return this.requests.filter((url) => !url.startsWith(this.url) && !url.startsWith('data:') && !url.startsWith('blob:'));
    }

    async close() {
        await this.browser?.close();
    }
}
