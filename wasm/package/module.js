// The one WebAssembly instance that every codec and the bitstream functions share. Its binary is
// inline and compiled synchronously, so the instance can be started on first use by a function
// that returns at once (readBitstream) as well as by one that returns a promise (createCodec).
import createCodecModule from './kt46va32_wasm.js';

let instance = null;

// The instance, started on the first call; throws when it cannot start (the next call tries
// again).
export function moduleNow() {
    if (instance === null) {
        // The library's rare warning lines go to the error stream, never among the output of a
        // program that writes data to its standard output.
        const warn = (line) => console.warn(`kt46va32: ${line}`);
        const module = { print: warn, printErr: warn };
        try {
            // The factory fills in the object it is given before it returns. A failure is
            // thrown here; the ready promise only repeats it, so it is not left unhandled.
            createCodecModule(module);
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
