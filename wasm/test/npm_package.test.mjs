// The packed npm file: it installs offline into an empty project, its metadata is complete, and
// the installed package, imported or required by its name, codes the clip as the native library
// does.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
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
    assert.deepEqual(manifest.exports, {
        '.': {
            require: { types: './index.d.cts', default: './index.cjs' },
            default: { types: './index.d.ts', default: './index.js' },
        },
    });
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

// The same program as an ES module and as CommonJS (a .js file in a project without "type":
// "module", as npm init makes it), which cannot wait at its top level.
const CODING = `const bytes = readFileSync('speech.raw');
const speech = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
const codec = await createCodec();
const frames = codec.encode(speech);
const decoded = codec.decode(frames, JSON.parse(readFileSync('lost.json', 'utf8')));
codec.close();
const digest = (data) => createHash('sha256').update(data).digest('hex');
console.log(JSON.stringify({ frames: digest(frames), samples: digest(new Uint8Array(decoded.buffer)) }));
`;
const CODING_PROGRAMS = [
    {
        name: 'an ES module imports',
        file: 'code.mjs',
        text: `import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createCodec } from 'kt46va32';
${CODING}`,
    },
    {
        name: 'a CommonJS program requires',
        file: 'code.js',
        text: `const { readFileSync } = require('node:fs');
const { createHash } = require('node:crypto');
const { createCodec } = require('kt46va32');
(async () => {
${CODING}})();
`,
    },
];

for (const { name, file, text } of CODING_PROGRAMS) {
    test(`${name} it by name in the consuming project and gets the native output`, { timeout: 120000 }, () => {
        const clip = speechClip();
        const frames = nativeEncode(clip);
        const lost = Array.from({ length: frames.length / 10 }, (_, n) => n % 9 === 4);
        writeFileSync(join(project, 'speech.raw'), Buffer.from(clip.buffer, clip.byteOffset, clip.byteLength));
        writeFileSync(join(project, 'lost.json'), JSON.stringify(lost));
        writeFileSync(join(project, file), text);
        const output = execFileSync(process.execPath, [file], { cwd: project, encoding: 'utf8', timeout: 60000 });
        assert.deepEqual(JSON.parse(output), {
            frames: sha256(frames),
            samples: samplesDigest(nativeDecode(frames, lost)),
        });
    });
}

test('require() gives the very exports of the ES module, one WebAssembly instance for both', () => {
    writeFileSync(
        join(project, 'both.js'),
        `const required = require('kt46va32');
import('kt46va32').then((imported) => {
    const names = Object.keys(imported);
    const same = names.every((name) => required[name] === imported[name]);
    console.log(JSON.stringify({ names, required: Object.keys(required), same }));
});
`,
    );
    const output = JSON.parse(execFileSync(process.execPath, ['both.js'], { cwd: project, encoding: 'utf8', timeout: 60000 }));
    assert.ok(output.names.includes('createCodec'), output.names.join(', '));
    assert.deepEqual(output.required, output.names);
    assert.equal(output.same, true);
});

test('where Node.js cannot require() an ES module, the error says what to do', () => {
    // This Node.js can, unless told not to; one that cannot fails the same way on its own.
    const options = process.features.require_module === undefined ? [] : ['--no-experimental-require-module'];
    writeFileSync(join(project, 'old.js'), "require('kt46va32');\n");
    const run = spawnSync(process.execPath, [...options, 'old.js'], { cwd: project, encoding: 'utf8', timeout: 60000 });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /kt46va32: require\(\) of this package needs Node\.js 20\.19, 22\.12 or later \(this is v[\d.]+\); load it with import\('kt46va32'\) instead/);
});

// The README shows the package used from an ES module and from CommonJS; each example runs as
// the file type it is written for.
const README_EXAMPLES = [
    { name: 'ES module', file: 'example.mjs', marker: "import { createCodec } from 'kt46va32';" },
    { name: 'CommonJS', file: 'example.js', marker: "const { createCodec } = require('kt46va32');" },
];

for (const { name, file, marker } of README_EXAMPLES) {
    test(`the README's ${name} example runs in the consuming project`, { timeout: 60000 }, () => {
        const readme = readFileSync(fileURLToPath(new URL('../../README.md', import.meta.url)), 'utf8');
        const section = readme.slice(readme.indexOf('## JavaScript'));
        const examples = [...section.matchAll(/```js\n([\s\S]*?)```/g)].map((match) => match[1]);
        const example = examples.find((text) => text.startsWith(marker));
        assert.ok(example, `an example that starts with ${marker}`);
        // The example's results are printed just before it closes its codec.
        writeFileSync(join(project, file), example.replace('codec.close();', 'console.log(frames.length, speech.length);\ncodec.close();'));
        const output = execFileSync(process.execPath, [file], { cwd: project, encoding: 'utf8', timeout: 60000 });
        assert.equal(output, '20 160\n');
    });
}
