// What codecs and receivers share: each owns one block of WebAssembly memory and one instance
// of the companion library, opened with a context number for its message lines, and freed by
// close() or, for one dropped without close(), after it is garbage-collected.
import { checkCallback, checkChoice, checkOptions } from './checks.js';
import { listen, stopListening } from './messages.js';
import { loadModule } from './module.js';

/** Samples in one 10 ms frame at 8000 samples per second. */
export const FRAME_SAMPLES = 80;
/** Bytes in one coded frame. */
export const FRAME_BYTES = 10;

export const CODEC_OK = 0;

// Names of the encoder levels and concealments, in the order of their numbers in the companion
// library (a test checks them against its own names).
export const LEVELS = Object.freeze(['standard', 'high', 'best']);
export const CONCEALMENTS = Object.freeze(['standard', 'enhanced']);

// Layout of an instance's block: the handle the open call writes, the count the coding calls
// write, 80 samples and one frame.
export const HANDLE_AT = 0;
export const COUNT_AT = 4;
export const SPEECH_AT = 8;
export const FRAME_AT = SPEECH_AT + 2 * FRAME_SAMPLES;
const BLOCK_BYTES = FRAME_AT + 16;

// Instances made and not yet freed, whether still in use or dropped and not yet collected; told
// in the message when the WebAssembly memory runs out.
let unfreed = 0;

// Frees an instance with the close function of its kind (a codec's or a receiver's).
function release({ module, block, handle, context, close }) {
    module[close](handle);
    module._free(block);
    stopListening(context);
    --unfreed;
}

// The registry's callbacks run only between tasks, so a loop that never lets a task run keeps
// every dropped instance's memory.
const leftOpen = new FinalizationRegistry(release);

function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
}

// Allocates a block and opens an instance in it with open(handleAddress); null when the memory
// is exhausted. Any other status of open is thrown.
function tryOpen(operation, module, open) {
    const block = module._malloc(BLOCK_BYTES);
    if (block === 0) return null;
    const status = open(block + HANDLE_AT);
    if (status !== CODEC_OK) {
        module._free(block);
        if (status === 1) return null; // CODEC_ERR_ALLOC
        throw new Error(`${operation}: the codec returned status ${status}`);
    }
    return { block, handle: module.HEAPU32[(block + HANDLE_AT) >>> 2] };
}

/**
 * Opens an instance. Returns { block, handle, resources }: resources is what closeInstance frees,
 * and what the owner registers with registerForCollection for when it is collected. When the
 * memory is full, waits one task for dropped instances to be freed and tries again, and then
 * throws an Error that says to call close().
 */
async function openInstance(operation, module, { open, close, context }) {
    let opened;
    try {
        opened = tryOpen(operation, module, open);
        if (opened === null) {
            await nextTask();
            opened = tryOpen(operation, module, open);
        }
    } catch (error) {
        stopListening(context);
        throw error;
    }
    if (opened === null) {
        stopListening(context);
        throw new Error(
            `${operation}: out of WebAssembly memory with ${unfreed} codecs not freed; call ` +
                'close() on each codec and receiver when done with it (one dropped without close() ' +
                'is freed only after it is garbage-collected, which a loop that never waits may not allow)',
        );
    }
    ++unfreed;
    return { ...opened, resources: { module, ...opened, context, close } };
}

/**
 * What createCodec and createReceiver share: checks their options (the choice named choice, one
 * of names, and onWarning), loads the module and opens an instance with
 * module[openExport](handleAddress, number, context), freed later with module[closeExport].
 * Returns { module, opened, number }, opened as openInstance gives it.
 */
export async function openChosen(operation, options, choice, names, openExport, closeExport) {
    const { [choice]: value, onWarning } = checkOptions(operation, options, [choice, 'onWarning']);
    const number = checkChoice(operation, choice, value, names);
    checkCallback(operation, 'onWarning', onWarning);
    const module = await loadModule();
    const context = listen(onWarning);
    const opened = await openInstance(operation, module, {
        open: (handleAt) => module[openExport](handleAt, number, context),
        close: closeExport,
        context,
    });
    return { module, opened, number };
}

export function registerForCollection(owner, resources) {
    leftOpen.register(owner, resources, owner);
}

export function closeInstance(owner, resources) {
    leftOpen.unregister(owner);
    release(resources);
}

// The samples of count frames, in one array; more than the engine can allocate is refused with
// a RangeError that names the call, as every other refusal does.
export function sampleArray(operation, count) {
    try {
        return new Int16Array(count * FRAME_SAMPLES);
    } catch (error) {
        if (!(error instanceof RangeError)) throw error;
        throw new RangeError(
            `${operation}: ${count} frames are ${count * FRAME_SAMPLES} samples, more than one ` +
                `Int16Array can hold here (${error.message})`,
        );
    }
}

export function checkStatus(operation, status) {
    if (status !== CODEC_OK) throw new Error(`${operation}: the codec returned status ${status}`);
}
