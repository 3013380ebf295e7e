// The TypeScript declarations, as a TypeScript project sees the installed package: a program
// that uses every export the documented way compiles under strict checking, as an ES module and
// as a CommonJS module, and each misuse below is refused (a misuse that compiled would make its
// @ts-expect-error line fail).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { installPackedPackage, setting } from './support.mjs';

const IMPORTS = `import { CONCEALMENTS, FRAME_BYTES, FRAME_SAMPLES, LEVELS, createCodec, createReceiver, readBitstream, roundtrip, simulateLoss, writeG192 } from 'kt46va32';
import type { Bitstream, Codec, Concealment, Level, ReadBitstreamOptions, Receiver } from 'kt46va32';
const options: ReadBitstreamOptions = { name: 'call.g192' };
`;

// What a program does with a codec it has made.
const USE = `const frames: Uint8Array = codec.encode(new Int16Array(2 * FRAME_SAMPLES));
const speech: Int16Array = codec.decode(frames, [false, true]);
const received: Int16Array = codec.decode(frames);
const concealed: Int16Array = codec.conceal(3);
codec.decode(frames, null);
codec.resetEncoder();
codec.resetDecoder();
const closed: boolean = codec.closed;
codec.close();
const stream: Bitstream = readBitstream(writeG192(frames, [false, true]));
const format: 'g729' | 'g192' = stream.format;
const lost: boolean[] = stream.lost;
const warning: string | undefined = stream.warning;
const named: Bitstream = readBitstream(frames, { format: 'g729', name: 'call.g729' });
const sizes: [80, 10] = [FRAME_SAMPLES, FRAME_BYTES];
const order: 'little' | 'big' | undefined = stream.byteOrder;
const better: Codec = await createCodec({ level: 'high', onWarning: (line: string) => console.error(line) });
better.setLevel(LEVELS[2]);
const level: Level = better.level;
const receiver: Receiver = await createReceiver({ concealment: 'enhanced' });
const concealment: Concealment = CONCEALMENTS[receiver.delay];
const pushed: Int16Array = receiver.push(frames, [false, true]);
const held: Int16Array = receiver.flush();
const dropped: boolean[] = simulateLoss(100, { percent: 5, burst: true, seed: 42n });
const coded = await roundtrip(speech, { level: 'best', percent: 10, seed: 1, concealment: 'standard', onProgress: (done: number) => done });
const decodedSpeech: Int16Array = coded.speech;

// @ts-expect-error the levels are standard, high and best
await createCodec({ level: 'fast' });
// @ts-expect-error the concealments are standard and enhanced
await createReceiver({ concealment: 'better' });
// @ts-expect-error a channel needs a seed
simulateLoss(100, { percent: 5 });
// @ts-expect-error the delay is read-only
receiver.delay = 0;

// @ts-expect-error samples are 16-bit integers
codec.encode(new Float32Array(FRAME_SAMPLES));
// @ts-expect-error frames are bytes
codec.decode(new Int16Array(FRAME_BYTES));
// @ts-expect-error lost frames are marked with booleans
codec.decode(frames, [0, 1]);
// @ts-expect-error a count is a number
codec.conceal('3');
// @ts-expect-error closed is read-only
codec.closed = true;
// @ts-expect-error encode returns bytes
const wrong: Int16Array = codec.encode(new Int16Array(FRAME_SAMPLES));
// @ts-expect-error a bitstream is read from bytes
readBitstream(new Int16Array(4));
// @ts-expect-error the formats are g729 and g192
readBitstream(frames, { format: 'mp3' });
`;

const RESULTS = 'closed, concealed, format, lost, named, options, received, sizes, speech, stream, warning, wrong, ' +
    'order, level, concealment, pushed, held, dropped, decodedSpeech';

// The same program as an ES module, which may wait at its top level, and as a CommonJS module
// (a .ts file in a project without "type": "module", as npm init makes it), which may not.
const PROGRAMS = [
    {
        name: 'an ES module',
        file: 'program.mts',
        text: `${IMPORTS}\nconst codec: Codec = await createCodec();\n${USE}\nexport { ${RESULTS} };\n`,
    },
    {
        name: 'a CommonJS module',
        file: 'program.ts',
        text: `${IMPORTS}\nexport async function use() {\nconst codec: Codec = await createCodec();\n${USE}\nreturn { ${RESULTS} };\n}\n`,
    },
];

let project;

before(() => {
    project = installPackedPackage();
});

after(() => rmSync(project, { recursive: true, force: true }));

for (const { name, file, text } of PROGRAMS) {
    test(`the declarations accept the documented use and refuse misuse, in ${name}`, { timeout: 120000 }, () => {
        writeFileSync(join(project, file), text);
        const compilerOptions = { noEmit: true, strict: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext', types: [] };
        const config = join(project, `tsconfig-${file}.json`);
        writeFileSync(config, JSON.stringify({ compilerOptions, files: [file] }));
        let output = '';
        try {
            execFileSync(setting('KT46VA_TSC'), ['--project', config], { cwd: project, encoding: 'utf8', timeout: 120000 });
        } catch (error) {
            output = `${error.stdout}${error.stderr}`;
        }
        assert.equal(output, '', 'tsc reports no errors');
    });
}
