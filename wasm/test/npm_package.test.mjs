// The packed npm file: it installs offline into an empty project, its metadata is complete, and
// the installed package, imported by its name, codes the clip as the native library does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import {
    installPackedPackage,
    nativeDecode,
    nativeEncode,
    samplesDigest,
    setting,
    sha256,
    speechClip,
} from './support.mjs';

let project;
let installed;

before(() => {
    project = installPackedPackage();
    installed = join(project, 'node_modules', 'kt46va32');
});

after(() => rmSync(project, { recursive: true, force: true }));

test('package.json names the package, the library version, a licence, exports and types', () => {
    const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
    assert.equal(manifest.name, 'kt46va32');
    assert.equal(manifest.version, setting('KT46VA_VERSION'));
    assert.equal(typeof manifest.license, 'string');
    assert.deepEqual(manifest.exports, { '.': { types: './index.d.ts', default: './index.js' } });
    assert.equal(manifest.types, './index.d.ts');
    assert.deepEqual(manifest.dependencies ?? {}, {});
});

test('the type declarations cover every export and every codec method', async () => {
    const declarations = readFileSync(join(installed, 'index.d.ts'), 'utf8');
    const declared = [...declarations.matchAll(/^export declare (?:const|function) (\w+)/gm)].map((m) => m[1]);
    const exported = Object.keys(await import(pathToFileURL(join(installed, 'index.js')).href));
    assert.deepEqual(declared.sort(), exported.sort());
    for (const method of ['encode', 'decode', 'conceal', 'resetEncoder', 'resetDecoder', 'close']) {
        assert.match(declarations, new RegExp(`^\\s+${method}\\(`, 'm'), `${method} is declared`);
    }
});

test('a program in the consuming project imports it by name and gets the native output', { timeout: 120000 }, () => {
    const clip = speechClip();
    const frames = nativeEncode(clip);
    const lost = Array.from({ length: frames.length / 10 }, (_, n) => n % 9 === 4);
    writeFileSync(join(project, 'speech.raw'), Buffer.from(clip.buffer, clip.byteOffset, clip.byteLength));
    writeFileSync(join(project, 'lost.json'), JSON.stringify(lost));
    writeFileSync(
        join(project, 'code.mjs'),
        `import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createCodec } from 'kt46va32';
const bytes = readFileSync('speech.raw');
const speech = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
const codec = await createCodec();
const frames = codec.encode(speech);
const decoded = codec.decode(frames, JSON.parse(readFileSync('lost.json', 'utf8')));
codec.close();
const digest = (data) => createHash('sha256').update(data).digest('hex');
console.log(JSON.stringify({ frames: digest(frames), samples: digest(new Uint8Array(decoded.buffer)) }));
`,
    );
    const output = execFileSync(process.execPath, ['code.mjs'], { cwd: project, encoding: 'utf8', timeout: 60000 });
    assert.deepEqual(JSON.parse(output), {
        frames: sha256(frames),
        samples: samplesDigest(nativeDecode(frames, lost)),
    });
});

test("the README's JavaScript example runs in the consuming project", { timeout: 60000 }, () => {
    const readme = readFileSync(fileURLToPath(new URL('../../README.md', import.meta.url)), 'utf8');
    const section = readme.slice(readme.indexOf('## JavaScript'));
    const example = section.match(/```js\n([\s\S]*?)```/)[1];
    writeFileSync(join(project, 'example.mjs'), `${example}console.log(frames.length, speech.length);\n`);
    const output = execFileSync(process.execPath, ['example.mjs'], { cwd: project, encoding: 'utf8', timeout: 60000 });
    assert.equal(output, '20 160\n');
});
