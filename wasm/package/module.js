// The one WebAssembly instance that every codec and the bitstream functions share. Its binary is
// inline and compiled synchronously, so the instance can be started on first use by a function
// that returns at once (readBitstream) as well as by one that returns a promise (createCodec).
// Of the two builds, the one with 128-bit SIMD runs where the engine has SIMD, the other one
// elsewhere; importing a build only defines its factory, so nothing of the other one is compiled.
import createSimdModule from './kt46va32_wasm.js';
import createScalarModule from './kt46va32_wasm_scalar.js';
import { onCodecMessage } from './messages.js';

// A module of one function that returns a 128-bit SIMD value (i32.const 0, i8x16.splat): an
// engine that validates it runs the build with SIMD, any other the build without.
const SIMD_PROBE = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03,
    0x02, 0x01, 0x00, 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,
]);

let instance = null;

// The text of a zero-terminated UTF-8 string in the module's memory.
export function textAt(module, at) {
    const heap = module.HEAPU8;
    return new TextDecoder().decode(heap.subarray(at, heap.indexOf(0, at)));
}

// The instance, started on the first call; throws when it cannot start (the next call tries
// again).
export function moduleNow() {
    if (instance === null) {
        // The codec's warning lines come through onCodecMessage to the instance that caused
        // them; anything else the module would print goes to the error stream, never among the
        // output of a program that writes data to its standard output.
        const warn = (line) => console.warn(`kt46va32: ${line}`);
        const module = { print: warn, printErr: warn };
        module.onCodecMessage = (context, at) => onCodecMessage(context, textAt(module, at));
        try {
            // The factory fills in the object it is given before it returns. A failure is
            // thrown here; the ready promise only repeats it, so it is not left unhandled.
            (WebAssembly.validate(SIMD_PROBE) ? createSimdModule : createScalarModule)(module);
        } finally {
            module.ready?.catch(() => {});
        }
        if (!module.calledRun) throw new Error('the WebAssembly module did not start');
        instance = module;
    }
    return instance;
}

// The instance, as a promise.
export async function loadModule() {
    return moduleNow();
}
