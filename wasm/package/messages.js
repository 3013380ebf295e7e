// Where the codec's own message lines go: each codec and receiver is opened with a context
// number, and the WebAssembly module hands every line with that number to onCodecMessage, which
// passes it to the instance's onWarning callback, or to console.warn, never into returned data.

const listeners = new Map();
let nextContext = 1;

function warnOnConsole(line) {
    console.warn(`kt46va32: ${line}`);
}

/** Gives a context number whose lines go to onWarning (console.warn when it is undefined). */
export function listen(onWarning) {
    const context = nextContext++;
    listeners.set(context, onWarning ?? warnOnConsole);
    return context;
}

export function stopListening(context) {
    listeners.delete(context);
}

// Called by the module, from within the coding call that caused the line ("warning LSP Low \n"):
// the callback gets the line without its line end. A callback that throws does not break the
// coding call; its error is reported as an uncaught one would be.
export function onCodecMessage(context, text) {
    const line = text.trimEnd();
    const listener = listeners.get(context) ?? warnOnConsole;
    try {
        listener(line);
    } catch (error) {
        queueMicrotask(() => {
            throw error;
        });
    }
}
