// Types of kt46va32, the G.729 Annex A speech codec compiled to WebAssembly.

/** Samples in one 10 ms frame at 8000 samples per second. */
export declare const FRAME_SAMPLES: 80;
/** Bytes in one coded frame. */
export declare const FRAME_BYTES: 10;

/** Encoder levels, from the fastest to the best-sounding. Every level writes standard frames. */
export type Level = 'standard' | 'high' | 'best';
/** Concealments of lost frames: the reference decoder's (no delay), or one that recovers sooner (one frame of delay). */
export type Concealment = 'standard' | 'enhanced';

/** The encoder levels, in order: ['standard', 'high', 'best']. */
export declare const LEVELS: readonly Level[];
/** The concealments, in order: ['standard', 'enhanced']. */
export declare const CONCEALMENTS: readonly Concealment[];

/** Receives one of the codec's own warning lines, such as "warning LSP Low". */
export type WarningCallback = (line: string) => void;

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
    /** The encoder level. */
    readonly level: Level;
    /** Sets the level of the frames encoded from the next call on; the encoder's state carries over. */
    setLevel(level: Level): void;
    /** Resets the encoder, as when the codec was made; the decoder is untouched. */
    resetEncoder(): void;
    /** Resets the decoder, as when the codec was made; the encoder is untouched. */
    resetDecoder(): void;
    /** Whether close() has been called. */
    readonly closed: boolean;
    /** Frees the codec; later calls of its other methods throw. Closing twice does nothing. */
    close(): void;
}

/** How createCodec makes a codec. */
export interface CodecOptions {
    /** The encoder level; 'standard' (the reference encoder, bit for bit) when not given. */
    level?: Level;
    /** Receives the codec's warning lines; console.warn when not given. Never mixed into returned data. */
    onWarning?: WarningCallback;
}

/**
 * Makes a codec. Codecs are independent of each other, and any number may be open at once, as
 * far as the WebAssembly memory goes: close() each one when done with it. Rejects with an Error
 * that says so when the memory is full, and with a TypeError for unknown options or values.
 */
export declare function createCodec(options?: CodecOptions | null): Promise<Codec>;

/**
 * The decoding side of a conversation, frame by frame, with a choice of concealment. Its output
 * trails the frames pushed by `delay` frames; flush() gives out what is held at the end.
 */
export interface Receiver {
    /** The concealment of lost frames. */
    readonly concealment: Concealment;
    /** Frames of 80 samples by which the output trails the input: 0 (standard) or 1 (enhanced). */
    readonly delay: number;
    /**
     * Takes the next 10·n bytes of frames (`lost[i]` true for a frame that did not arrive) and
     * gives the samples that are ready: 80·n, less what the receiver holds back at the start.
     */
    push(frames: Uint8Array, lost?: readonly boolean[] | null): Int16Array;
    /** At the end of a stream: the samples still held back (80·delay, or none); then ready for a new stream. */
    flush(): Int16Array;
    /** Starts a new stream: everything held or remembered is dropped. */
    reset(): void;
    /** Whether close() has been called. */
    readonly closed: boolean;
    /** Frees the receiver; later calls of its other methods throw. Closing twice does nothing. */
    close(): void;
}

/** How createReceiver makes a receiver. */
export interface ReceiverOptions {
    /** The concealment; 'standard' (the reference decoder's) when not given. */
    concealment?: Concealment;
    /** Receives the codec's warning lines; console.warn when not given. */
    onWarning?: WarningCallback;
}

/** Makes a receiver; rejects as createCodec does. */
export declare function createReceiver(options?: ReceiverOptions | null): Promise<Receiver>;

/** A simulated lossy channel, as the command-line tool's roundtrip has it. */
export interface LossOptions {
    /** The mean share of frames lost, from 0 to 100. */
    percent: number;
    /** Lose frames in bursts of 3 on average instead of independently; false when not given. */
    burst?: boolean;
    /** Fixes the pattern: a whole number below 2^64; the same seed loses the same frames as the tool's --seed. */
    seed: number | bigint;
}

/** Which of frameCount frames the channel loses: one entry a frame, true where lost. */
export declare function simulateLoss(frameCount: number, options: LossOptions): boolean[];

/** How roundtrip codes a signal; a loss (percent above 0) needs a seed. */
export interface RoundtripOptions extends Partial<LossOptions> {
    level?: Level;
    concealment?: Concealment;
    /** Called now and then with the share of the frames coded so far, from 0 to 1 (1 at the end). */
    onProgress?: (done: number) => void;
    onWarning?: WarningCallback;
    /** Lets other tasks run between chunks of frames, and stops with the signal's reason once it is aborted. */
    signal?: AbortSignal;
}

/** What roundtrip gives. */
export interface Roundtrip {
    /** The coded frames: the input's frames as the command-line tool's encode writes them, then the one that brings out the last samples. */
    frames: Uint8Array;
    /** One entry a coded frame: true where the channel lost it. */
    lost: boolean[];
    /** The decoded speech: as many samples as the input, aligned with it. */
    speech: Int16Array;
}

/**
 * Codes samples at 8000 Hz through the encoder, the lossy channel and a receiver and back, as
 * the command-line tool's roundtrip does (the same samples for the same seed). Empty input
 * gives empty output.
 */
export declare function roundtrip(samples: Int16Array, options?: RoundtripOptions | null): Promise<Roundtrip>;

/** A coded file read by readBitstream. */
export interface Bitstream {
    /** "g192" when the file starts with a G.192 sync word, "g729" (plain frames) otherwise. */
    format: 'g729' | 'g192';
    /** For G.192: the byte order its words were written in (either is read). */
    byteOrder?: 'little' | 'big';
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
 * `warning`. Throws a RangeError for an empty file (code 'KT46VA_EMPTY'), an audio file (WAV,
 * MP3, ...: code 'KT46VA_AUDIO_FILE', with the audio format's name in `format`), a packet capture
 * (code 'KT46VA_CAPTURE', `format` 'pcap' or 'pcapng'), a file without a whole frame, or one that
 * stops making sense, naming the byte offset.
 */
export declare function readBitstream(bytes: Uint8Array, options?: ReadBitstreamOptions | null): Bitstream;

/** Writes frames back to back as a G.192 stream; `lost[i]` true marks frame i as lost. */
export declare function writeG192(frames: Uint8Array, lost?: readonly boolean[] | null): Uint8Array;
