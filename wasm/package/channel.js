// The simulated lossy channel of the command-line tool (kt46va roundtrip --loss --seed
// [--burst]), computed by the same code compiled into the WebAssembly module, so that a seed
// loses the same frames here as there.
import { checkOptions, describe } from './checks.js';
import { moduleNow } from './module.js';

const SEED_LIMIT = 2n ** 64n;

function checkSeed(seed) {
    if (typeof seed === 'bigint') {
        if (seed >= 0n && seed < SEED_LIMIT) return seed;
    } else if (typeof seed === 'number') {
        if (Number.isSafeInteger(seed) && seed >= 0) return BigInt(seed);
    } else {
        throw new TypeError(`simulateLoss: seed must be a number or a BigInt, not ${describe(seed)}`);
    }
    throw new RangeError(`simulateLoss: seed must be a whole number from 0 below 2^64, not ${seed}`);
}

/**
 * Which of frameCount frames a lossy channel loses: one boolean a frame, true where lost.
 * options.percent (0 to 100) is the mean loss; options.burst (default false) loses frames in
 * bursts of 3 on average instead of independently; options.seed (a whole number below 2^64,
 * required) fixes the pattern.
 */
export function simulateLoss(frameCount, options) {
    if (typeof frameCount !== 'number') {
        throw new TypeError(`simulateLoss: frameCount must be a number, not ${describe(frameCount)}`);
    }
    if (!Number.isSafeInteger(frameCount) || frameCount < 0) {
        throw new RangeError(`simulateLoss: frameCount must be a whole number from 0 up, not ${frameCount}`);
    }
    const { percent, burst = false, seed } = checkOptions('simulateLoss', options, ['percent', 'burst', 'seed']);
    if (typeof percent !== 'number') {
        throw new TypeError(`simulateLoss: percent must be a number, not ${describe(percent)}`);
    }
    if (!(percent >= 0 && percent <= 100)) {
        throw new RangeError(`simulateLoss: percent must be from 0 to 100, not ${percent}`);
    }
    if (typeof burst !== 'boolean') {
        throw new TypeError(`simulateLoss: burst must be a boolean, not ${describe(burst)}`);
    }
    const seedValue = checkSeed(seed);
    const module = moduleNow();
    const at = module._malloc(Math.max(1, frameCount));
    if (at === 0) throw new RangeError(`simulateLoss: ${frameCount} frames are more than the WebAssembly memory holds`);
    try {
        module._kt46va_frame_loss(
            percent,
            burst ? 1 : 0,
            Number(seedValue >> 32n),
            Number(seedValue & 0xffffffffn),
            frameCount,
            at,
        );
        const lost = new Array(frameCount);
        const heap = module.HEAPU8;
        for (let n = 0; n < frameCount; ++n) lost[n] = heap[at + n] !== 0;
        return lost;
    } finally {
        module._free(at);
    }
}
