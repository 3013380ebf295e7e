// Checks of the arguments given to the package's functions. Each throws a TypeError for a value
// of the wrong type and a RangeError for a wrong length or count, with a message that names the
// operation and the argument, before anything has been changed.

// The type of a value, for error messages: "Float32Array", "Array", "string", "null".
export function describe(value) {
    if (value === null || value === undefined) return String(value);
    if (ArrayBuffer.isView(value)) return value[Symbol.toStringTag] ?? 'DataView';
    if (Array.isArray(value)) return 'Array';
    if (typeof value === 'object') return value.constructor?.name ?? 'object';
    return typeof value;
}

// By the tag rather than instanceof, so that arrays made in another realm (a worker, an iframe,
// a vm context) and Node.js Buffers (which are Uint8Arrays) are accepted.
export function checkTypedArray(operation, argument, value, type) {
    if (!ArrayBuffer.isView(value) || value[Symbol.toStringTag] !== type) {
        const article = type.startsWith('Int') ? 'an' : 'a';
        throw new TypeError(`${operation}: ${argument} must be ${article} ${type}, not ${describe(value)}`);
    }
}

// The number of frames in length units; a length that is not a multiple of unit is refused.
export function wholeFrames(operation, what, length, unit) {
    if (length % unit !== 0) {
        throw new RangeError(
            `${operation}: ${length} ${what} is not a whole number of ${unit}-${what.replace(/s$/, '')} ` +
                `frames (${length % unit} left over)`,
        );
    }
    return length / unit;
}

// An optional Array of one boolean a frame; returns null when absent.
export function checkLost(operation, lost, count) {
    if (lost === undefined || lost === null) return null;
    if (!Array.isArray(lost)) {
        throw new TypeError(`${operation}: lost must be an Array of booleans, not ${describe(lost)}`);
    }
    if (lost.length !== count) {
        throw new RangeError(`${operation}: lost has ${lost.length} entries for ${count} frames`);
    }
    const wrong = lost.findIndex((entry) => typeof entry !== 'boolean');
    if (wrong >= 0) {
        throw new TypeError(
            `${operation}: lost[${wrong}] must be a boolean, not ${describe(lost[wrong])}`,
        );
    }
    return lost;
}

// What was given, for messages about a value that is not one of a few: a string quoted, a
// number as written, anything else by its type.
export function shownValue(value) {
    if (typeof value === 'string') return `'${value}'`;
    if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') {
        return String(value);
    }
    return describe(value);
}

// An optional object of options whose names are all in known (a misspelt one is refused rather
// than ignored); returns {} when absent.
export function checkOptions(operation, options, known) {
    if (options === undefined || options === null) return {};
    if (typeof options !== 'object' || Array.isArray(options)) {
        throw new TypeError(`${operation}: options must be an object, not ${describe(options)}`);
    }
    const unknown = Object.keys(options).find((name) => !known.includes(name));
    if (unknown !== undefined) {
        throw new TypeError(
            `${operation}: unknown option '${unknown}' (the options are ${known.join(', ')})`,
        );
    }
    return options;
}

// The index of value among names, where undefined is the first; anything else is refused.
export function checkChoice(operation, argument, value, names) {
    if (value === undefined) return 0;
    const index = typeof value === 'string' ? names.indexOf(value) : -1;
    if (index < 0) {
        const listed = names.map((name) => `'${name}'`);
        const choices = `${listed.slice(0, -1).join(', ')} or ${listed.at(-1)}`;
        throw new TypeError(`${operation}: ${argument} must be ${choices}, not ${shownValue(value)}`);
    }
    return index;
}

// An optional callback.
export function checkCallback(operation, argument, value) {
    if (value !== undefined && typeof value !== 'function') {
        throw new TypeError(`${operation}: ${argument} must be a function, not ${describe(value)}`);
    }
    return value;
}
