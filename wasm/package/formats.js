// The two bitstream formats of coded speech files, read and written by the native library's own
// formats code compiled into the WebAssembly module, so that they behave as the command-line
// tool does.
//   g729: the 10-byte frames back to back, as RTP carries them and .g729 files hold them.
//   g192: per frame a 16-bit sync word (0x6B21, or 0x6B20 for a lost frame), the length 80, and
//         one word per bit, 0x007F for 0 and 0x0081 for 1, first bit first; written
//         little-endian, read in either byte order.

import { checkLost, checkTypedArray, describe, shownValue, wholeFrames } from './checks.js';
import { moduleNow, textAt } from './module.js';

const FRAME_BYTES = 10;
const FORMAT_CODES = { g729: 0, g192: 1 };
const FORMAT_NAMES = ['g729', 'g192'];
const RECOGNISE = -1;

// Copies bytes into a new block of WebAssembly memory; null when there is no room.
function copyIn(module, bytes) {
    const at = module._malloc(Math.max(1, bytes.length));
    if (at !== 0) module.HEAPU8.set(bytes, at);
    return at;
}

// Runs one glue call on copies of the inputs and hands its result to take, freeing everything.
function withResult(operation, inputs, call, take) {
    const module = moduleNow();
    const blocks = [];
    try {
        for (const input of inputs) {
            const at = input === null ? 0 : copyIn(module, input);
            if (input !== null && at === 0) throw new Error(`${operation}: out of WebAssembly memory`);
            blocks.push(at);
        }
        const result = call(module, ...blocks);
        if (result === 0) throw new Error(`${operation}: out of WebAssembly memory`);
        try {
            if (module._kt46va_bitstream_failed(result)) {
                throw new RangeError(textAt(module, module._kt46va_bitstream_message(result)));
            }
            return take(module, result);
        } finally {
            module._kt46va_bitstream_free(result);
        }
    } finally {
        for (const at of blocks) if (at !== 0) module._free(at);
    }
}

function bytesOf(module, result) {
    const at = module._kt46va_bitstream_bytes(result);
    return module.HEAPU8.slice(at, at + module._kt46va_bitstream_size(result));
}

function checkReadOptions(options) {
    if (options === undefined || options === null) return { format: RECOGNISE, name: 'readBitstream' };
    if (typeof options !== 'object') {
        throw new TypeError(`readBitstream: options must be an object, not ${describe(options)}`);
    }
    const { format, name } = options;
    if (format !== undefined && !(typeof format === 'string' && Object.hasOwn(FORMAT_CODES, format))) {
        throw new TypeError(`readBitstream: format must be 'g729' or 'g192', not ${shownValue(format)}`);
    }
    if (name !== undefined && typeof name !== 'string') {
        throw new TypeError(`readBitstream: name must be a string, not ${describe(name)}`);
    }
    return { format: format === undefined ? RECOGNISE : FORMAT_CODES[format], name: name ?? 'readBitstream' };
}

// What a reader says about a file that is not a bitstream; code tells which (see refuse).
const NOT_A_BITSTREAM = 'readBitstream reads coded frames (.g729) and G.192 files';
const CAPTURE_NAMES = [null, 'pcap', 'pcapng'];

// A RangeError whose code says why the bytes are refused, so that a caller can act on it
// (a page that codes audio files takes one it was given): KT46VA_EMPTY, KT46VA_AUDIO_FILE (with
// the audio format's name in format) or KT46VA_CAPTURE (with 'pcap' or 'pcapng' in format).
function refuse(message, code, format) {
    return Object.assign(new RangeError(message), format === undefined ? { code } : { code, format });
}

// Refuses what a recognising reader must not read as frames: an audio file or a capture.
function refuseBySignature(module, at, length, name) {
    const capture = CAPTURE_NAMES[module._kt46va_bitstream_capture_signature(at, length)];
    if (capture) {
        throw refuse(
            `${name}: is a packet capture (${capture}), not a bitstream; ${NOT_A_BITSTREAM}; ` +
                'decode a capture with the command-line tool (kt46va decode) or the Python module ' +
                '(kt46va32.decode_capture)',
            'KT46VA_CAPTURE',
            capture,
        );
    }
    const audioAt = module._kt46va_bitstream_audio_signature(at, length);
    if (audioAt !== 0) {
        const audio = textAt(module, audioAt);
        throw refuse(
            `${name}: looks like an audio file (${audio}), not a bitstream; ${NOT_A_BITSTREAM}; ` +
                "encode its samples at 8000 Hz with a codec's encode() (or read it as frames all " +
                "the same with { format: 'g729' })",
            'KT46VA_AUDIO_FILE',
            audio,
        );
    }
}

/**
 * Reads a whole coded file: G.192 when it starts with a G.192 sync word (in either byte order)
 * and a length of at most 80 words, plain frames otherwise, unless options.format says which.
 * Returns the format, the frames back to back (a lost frame's 10 bytes are zero), which frames
 * are lost, and a warning when the file ends inside a frame (its whole frames are kept). Throws
 * a RangeError, whose message starts with options.name (default "readBitstream"), for an empty
 * file, an audio file, a packet capture, a stream without a whole frame, and one that stops
 * making sense at a byte offset.
 */
export function readBitstream(bytes, options) {
    checkTypedArray('readBitstream', 'bytes', bytes, 'Uint8Array');
    const { format, name } = checkReadOptions(options);
    if (bytes.length === 0) throw refuse(`${name}: is empty: it holds no frames`, 'KT46VA_EMPTY');
    const nameBytes = new TextEncoder().encode(`${name}\0`);
    return withResult(
        'readBitstream',
        [bytes, nameBytes],
        (module, at, nameAt) => {
            if (format === RECOGNISE) refuseBySignature(module, at, bytes.length, name);
            return module._kt46va_bitstream_read(at, bytes.length, format, nameAt);
        },
        (module, result) => {
            const frames = bytesOf(module, result);
            const lostAt = module._kt46va_bitstream_lost(result);
            const count = frames.length / FRAME_BYTES;
            const heap = module.HEAPU8;
            const lost = new Array(count);
            for (let n = 0; n < count; ++n) lost[n] = heap[lostAt + n] !== 0;
            const format = FORMAT_NAMES[module._kt46va_bitstream_format(result)];
            const stream = { format, frames, lost };
            if (format === 'g192') {
                stream.byteOrder = module._kt46va_bitstream_big_endian(result) ? 'big' : 'little';
            }
            const warning = textAt(module, module._kt46va_bitstream_message(result));
            return warning === '' ? stream : { ...stream, warning };
        },
    );
}

/** Writes frames back to back as a G.192 stream; lost (optional) marks frames as lost. */
export function writeG192(frames, lost) {
    checkTypedArray('writeG192', 'frames', frames, 'Uint8Array');
    const count = wholeFrames('writeG192', 'bytes', frames.length, FRAME_BYTES);
    const isLost = checkLost('writeG192', lost, count);
    const lostBytes = isLost === null ? null : Uint8Array.from(isLost, (entry) => (entry ? 1 : 0));
    return withResult(
        'writeG192',
        [frames, lostBytes],
        (module, at, lostAt) => module._kt46va_bitstream_write(at, frames.length, lostAt, FORMAT_CODES.g192),
        bytesOf,
    );
}
