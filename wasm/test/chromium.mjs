// Headless Chromium driven through the DevTools protocol over a pipe (--remote-debugging-pipe:
// JSON messages separated by NUL bytes, commands on descriptor 3, replies on descriptor 4), so
// the test needs nothing beyond Node.js itself.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const QUIET_FLAGS = [
    '--headless',
    '--remote-debugging-pipe',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-gpu',
    '--disable-extensions',
    '--disable-sync',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-default-apps',
    '--mute-audio',
    // Names other than 127.0.0.1 do not resolve, so nothing can reach another computer.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

export class Chromium {
    #child;
    #profile;
    #nextId = 1;
    #pending = new Map();
    #listeners = new Set();
    #received = '';
    #stderr = '';
    #exited;

    /** Starts Chromium with the quiet flags and any others given (a fake microphone, say). */
    constructor(executable, extraFlags = []) {
        this.#profile = mkdtempSync(join(tmpdir(), 'kt46va-chromium-'));
        const flags = [...QUIET_FLAGS, ...extraFlags, `--user-data-dir=${this.#profile}`];
        // The sandbox cannot start for root; the page is our own and served locally.
        if (process.getuid?.() === 0) flags.push('--no-sandbox');
        this.#child = spawn(executable, [...flags, 'about:blank'], {
            stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
        });
        this.#child.stderr.on('data', (chunk) => {
            this.#stderr = (this.#stderr + chunk).slice(-4000);
        });
        this.#child.stdio[4].on('data', (chunk) => this.#receive(chunk));
        // A browser that fails to start or dies shows up as an exit; writes to it then fail
        // through the pending commands rather than as stream errors.
        this.#child.stdio[3].on('error', () => {});
        this.#exited = new Promise((done) => {
            this.#child.once('exit', done);
            this.#child.once('error', (error) => done(error.message));
        });
        this.#exited.then((code) => {
            for (const { reject } of this.#pending.values()) {
                reject(new Error(`Chromium exited (${code}) before answering; it said:\n${this.#stderr}`));
            }
            this.#pending.clear();
        });
    }

    #receive(chunk) {
        const parts = (this.#received + chunk.toString('utf8')).split('\0');
        this.#received = parts.pop();
        for (const part of parts) {
            const message = JSON.parse(part);
            if (message.id !== undefined) {
                const call = this.#pending.get(message.id);
                this.#pending.delete(message.id);
                if (message.error) call?.reject(new Error(`${call.method}: ${message.error.message}`));
                else call?.resolve(message.result);
            } else {
                for (const listener of this.#listeners) listener(message);
            }
        }
    }

    /** Sends one command, to the browser or (with sessionId) to an attached page. */
    send(method, params = {}, sessionId = undefined) {
        const id = this.#nextId++;
        const message = JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) });
        return new Promise((resolve, reject) => {
            this.#pending.set(id, { resolve, reject, method });
            this.#child.stdio[3].write(`${message}\0`);
        });
    }

    /** Calls listener with every event ({ method, params, sessionId }). */
    onEvent(listener) {
        this.#listeners.add(listener);
    }

    /** Resolves with the first event for which test is true, or rejects after milliseconds. */
    waitForEvent(test, milliseconds, what) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.#listeners.delete(listener);
                reject(new Error(`no ${what} within ${milliseconds} ms`));
            }, milliseconds);
            const listener = (message) => {
                if (!test(message)) return;
                clearTimeout(timer);
                this.#listeners.delete(listener);
                resolve(message);
            };
            this.#listeners.add(listener);
        });
    }

    /** Opens a page and returns the session id that addresses it. */
    async openPage() {
        const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
        const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
        return sessionId;
    }

    /** Closes the browser (killing it if it does not go within five seconds). */
    async close() {
        this.send('Browser.close').catch(() => {});
        const timer = setTimeout(() => this.#child.kill('SIGKILL'), 5000);
        await this.#exited;
        clearTimeout(timer);
        rmSync(this.#profile, { recursive: true, force: true });
    }
}
