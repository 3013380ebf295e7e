// The two bitstream formats of coded speech files.
//   g729: the 10-byte frames back to back, as RTP carries them and .g729 files hold them.
//   g192: per frame a 16-bit little-endian sync word (0x6B21, or 0x6B20 for a lost frame), the
//         length 80, and one word per bit, 0x007F for 0 and 0x0081 for 1, first bit first.

import { checkLost, checkTypedArray, wholeFrames } from './checks.js';

const FRAME_BYTES = 10;
const FRAME_BITS = 8 * FRAME_BYTES;
const SYNC_GOOD = 0x6b21;
const SYNC_LOST = 0x6b20;
const BIT_ZERO = 0x007f;
const BIT_ONE = 0x0081;
const HEADER_BYTES = 4;

function word(bytes, at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

function isSyncWord(value) {
    return value === SYNC_GOOD || value === SYNC_LOST;
}

function readG729(bytes) {
    const count = wholeFrames('readBitstream', 'bytes', bytes.length, FRAME_BYTES);
    return { format: 'g729', frames: Uint8Array.from(bytes), lost: new Array(count).fill(false) };
}

function readG192(bytes) {
    const good = [];
    const lost = [];
    for (let at = 0; at < bytes.length; ) {
        if (bytes.length - at < HEADER_BYTES) {
            throw new RangeError(`readBitstream: G.192 stream ends inside a frame header at byte offset ${at}`);
        }
        const sync = word(bytes, at);
        if (!isSyncWord(sync)) {
            throw new RangeError(`readBitstream: no G.192 sync word at byte offset ${at}`);
        }
        const length = word(bytes, at + 2);
        const end = at + HEADER_BYTES + 2 * length;
        if (end > bytes.length) {
            throw new RangeError(
                `readBitstream: G.192 stream ends inside the frame at byte offset ${at} ` +
                    `(${length} words announced)`,
            );
        }
        // A frame marked lost, or of another length, is lost; any bit word but 0x0081 reads as 0.
        const frame = new Uint8Array(FRAME_BYTES);
        const isLost = sync !== SYNC_GOOD || length !== FRAME_BITS;
        if (!isLost) {
            for (let bit = 0; bit < FRAME_BITS; ++bit) {
                if (word(bytes, at + HEADER_BYTES + 2 * bit) === BIT_ONE) {
                    frame[bit >> 3] |= 0x80 >> (bit & 7);
                }
            }
        }
        good.push(frame);
        lost.push(isLost);
        at = end;
    }
    const frames = new Uint8Array(good.length * FRAME_BYTES);
    good.forEach((frame, n) => frames.set(frame, n * FRAME_BYTES));
    return { format: 'g192', frames, lost };
}

/**
 * Reads a whole coded file: G.192 when it starts with a G.192 sync word and a length of at most
 * 80 words, plain frames otherwise. Returns the format, the frames back to back (a lost frame's
 * 10 bytes are zero) and which frames are lost. Throws a RangeError naming the byte offset where
 * the stream stops making sense.
 */
export function readBitstream(bytes) {
    checkTypedArray('readBitstream', 'bytes', bytes, 'Uint8Array');
    const g192 =
        bytes.length >= HEADER_BYTES &&
        isSyncWord(word(bytes, 0)) &&
        word(bytes, 2) <= FRAME_BITS;
    return g192 ? readG192(bytes) : readG729(bytes);
}

/** Writes frames back to back as a G.192 stream; lost (optional) marks frames as lost. */
export function writeG192(frames, lost) {
    checkTypedArray('writeG192', 'frames', frames, 'Uint8Array');
    const count = wholeFrames('writeG192', 'bytes', frames.length, FRAME_BYTES);
    const isLost = checkLost('writeG192', lost, count);
    const words = new Uint16Array(count * (2 + FRAME_BITS));
    for (let n = 0; n < count; ++n) {
        const start = n * (2 + FRAME_BITS);
        words[start] = isLost?.[n] ? SYNC_LOST : SYNC_GOOD;
        words[start + 1] = FRAME_BITS;
        for (let bit = 0; bit < FRAME_BITS; ++bit) {
            const set = (frames[n * FRAME_BYTES + (bit >> 3)] >> (7 - (bit & 7))) & 1;
            words[start + 2 + bit] = set ? BIT_ONE : BIT_ZERO;
        }
    }
    const bytes = new Uint8Array(words.length * 2);
    words.forEach((value, i) => {
        bytes[2 * i] = value & 0xff;
        bytes[2 * i + 1] = value >> 8;
    });
    return bytes;
}
