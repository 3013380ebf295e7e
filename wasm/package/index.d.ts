// Types of kt46va32, the G.729 Annex A speech codec compiled to WebAssembly.

/** Samples in one 10 ms frame at 8000 samples per second. */
export declare const FRAME_SAMPLES: 80;
/** Bytes in one coded frame. */
export declare const FRAME_BYTES: 10;

/**
 * An encoder and a decoder with separate state, for both directions of one conversation.
 * Every method throws a TypeError or RangeError for bad input (or once the codec is closed)
 * before changing any state, so the codec stays usable.
 */
export interface Codec {
    /** Encodes 80·n samples at 8000 Hz into 10·n bytes: one 10-byte frame per 80 samples. */
    encode(samples: Int16Array): Uint8Array;
    /**
     * Decodes 10·n bytes of frames into 80·n samples. `lost[i]` true conceals frame i instead
     * of decoding it (its bytes are ignored); `lost` must have one entry per frame.
     */
    decode(frames: Uint8Array, lost?: readonly boolean[] | null): Int16Array;
    /** Conceals `count` frames that never arrived: 80·count samples. */
    conceal(count: number): Int16Array;
    /** Resets the encoder, as when the codec was made; the decoder is untouched. */
    resetEncoder(): void;
    /** Resets the decoder, as when the codec was made; the encoder is untouched. */
    resetDecoder(): void;
    /** Whether close() has been called. */
    readonly closed: boolean;
    /** Frees the codec; later calls of its other methods throw. Closing twice does nothing. */
    close(): void;
}

/**
 * Makes a codec. Codecs are independent of each other, and any number may be open at once, as
 * far as the WebAssembly memory goes: close() each one when done with it. Rejects with an Error
 * that says so when the memory is full.
 */
export declare function createCodec(): Promise<Codec>;

/** A coded file read by readBitstream. */
export interface Bitstream {
    /** "g192" when the file starts with a G.192 sync word, "g729" (plain frames) otherwise. */
    format: 'g729' | 'g192';
    /** The frames back to back; a lost frame's 10 bytes are zero. */
    frames: Uint8Array;
    /** One entry per frame: true where the frame is lost. */
    lost: boolean[];
    /**
     * Present when the file ends inside a frame: what was left out, in the words of the
     * command-line tool's warning. The whole frames before the cut are in `frames`.
     */
    warning?: string;
}

/** How readBitstream reads a file. */
export interface ReadBitstreamOptions {
    /** Read the file as this format instead of recognising it (an audio file is then not refused). */
    format?: 'g729' | 'g192';
    /** What messages call the file, as in "call.g729: ..."; "readBitstream" when not given. */
    name?: string;
}

/**
 * Reads a whole .g729 file (10-byte frames back to back) or G.192 file, in either byte order (a
 * frame with the lost-frame sync word 0x6B20, or a length other than 80 bits, is lost), as the
 * command-line tool reads it. A file that ends inside a frame keeps its whole frames and gets a
 * `warning`; an empty file has no frames. Throws a RangeError for an audio file (WAV, MP3, ...),
 * a file without a whole frame, or one that stops making sense, naming the byte offset.
 */
export declare function readBitstream(bytes: Uint8Array, options?: ReadBitstreamOptions | null): Bitstream;

/** Writes frames back to back as a G.192 stream; `lost[i]` true marks frame i as lost. */
export declare function writeG192(frames: Uint8Array, lost?: readonly boolean[] | null): Uint8Array;
