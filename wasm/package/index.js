// kt46va32 for JavaScript: the G.729 Annex A speech codec (CS-ACELP, 8 kbit/s) compiled to
// WebAssembly from the same sources as the native library, so it gives the same frames and the
// same samples, bit for bit, in Node.js and in browsers. A codec encodes at a chosen level; a
// receiver decodes a stream with a choice of concealment; simulateLoss draws the frames a lossy
// channel loses, as the command-line tool does, and roundtrip codes a whole signal through it.
export { createCodec } from './codec.js';
export { createReceiver } from './receiver.js';
export { simulateLoss } from './channel.js';
export { roundtrip } from './roundtrip.js';
export { readBitstream, writeG192 } from './formats.js';
export { CONCEALMENTS, FRAME_BYTES, FRAME_SAMPLES, LEVELS } from './instances.js';
