// Listening side by side: the original and the coded speech in one player, switched while
// playing at the same position (A/B). The 8000 Hz buffers are made on first use; Web Audio
// resamples them for the output device.
import { CODEC_RATE } from './audio_in.js';

export class Player {
    #context = null;
    #tracks = {}; // name → Int16Array
    #buffers = {}; // name → AudioBuffer, made on first play
    #selected = 'coded';
    #node = null; // the playing AudioBufferSourceNode
    #startedAt = 0; // context time at which position 0 would have played
    #pausedAt = 0;
    #onChange;

    /** onChange() is called when playing starts or stops. */
    constructor(onChange) {
        this.#onChange = onChange;
    }

    /** Sets the tracks ({ original, coded }; original may be null); keeps the position where it fits. */
    setTracks(tracks) {
        const position = this.position;
        this.#tracks = Object.fromEntries(Object.entries(tracks).filter(([, samples]) => samples));
        this.#buffers = {};
        if (!this.#tracks[this.#selected]) this.#selected = 'coded';
        if (this.playing) this.#start(Math.min(position, this.duration));
        else this.#pausedAt = Math.min(position, this.duration);
    }

    get duration() {
        return (this.#tracks.coded?.length ?? 0) / CODEC_RATE;
    }

    get selected() {
        return this.#selected;
    }

    get playing() {
        return this.#node !== null;
    }

    /** The position in seconds. */
    get position() {
        if (!this.playing) return this.#pausedAt;
        return Math.min(this.duration, this.#context.currentTime - this.#startedAt);
    }

    /** The rate and length of the buffer playing or last played, for the curious. */
    get buffer() {
        return this.#buffers[this.#selected] ?? null;
    }

    /** Switches to another track, at the same position. */
    select(name) {
        if (!this.#tracks[name] || name === this.#selected) return;
        const position = this.position;
        this.#selected = name;
        if (this.playing) this.#start(position);
    }

    seek(seconds) {
        const position = Math.max(0, Math.min(seconds, this.duration));
        if (this.playing) this.#start(position);
        else this.#pausedAt = position;
    }

    play() {
        if (this.playing || this.duration === 0) return;
        this.#start(this.#pausedAt >= this.duration ? 0 : this.#pausedAt);
        this.#onChange();
    }

    pause() {
        if (!this.playing) return;
        this.#pausedAt = this.position;
        this.#stopNode();
        this.#onChange();
    }

    #bufferOf(name) {
        if (!this.#buffers[name]) {
            const samples = this.#tracks[name];
            const buffer = this.#context.createBuffer(1, Math.max(1, samples.length), CODEC_RATE);
            const channel = buffer.getChannelData(0);
            for (let i = 0; i < samples.length; ++i) channel[i] = samples[i] / 32768;
            this.#buffers[name] = buffer;
        }
        return this.#buffers[name];
    }

    #start(position) {
        this.#context ??= new AudioContext();
        this.#context.resume();
        this.#stopNode();
        const node = this.#context.createBufferSource();
        node.buffer = this.#bufferOf(this.#selected);
        node.connect(this.#context.destination);
        node.onended = () => {
            if (this.#node !== node) return;
            this.#node = null;
            this.#pausedAt = this.duration;
            this.#onChange();
        };
        node.start(0, position);
        this.#node = node;
        this.#startedAt = this.#context.currentTime - position;
    }

    #stopNode() {
        if (this.#node === null) return;
        this.#node.onended = null;
        this.#node.stop();
        this.#node = null;
    }
}
