// The waveform: the original speech in grey behind the coded speech in blue, one vertical line
// per pixel column from the smallest to the largest sample under it, the lost frames as a red
// band beneath, and a time axis with labelled ticks at the bottom.

const COLOURS = { original: '#c3cad5', coded: '#1f6feb', lost: '#d64545', axis: '#5b6678', line: '#d5dbe5' };
const LOST_BAND = 8;
const AXIS_HEIGHT = 22;
// Tick spacings in seconds, from which the first that leaves room for its labels is taken.
const TICK_STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];
const MIN_TICK_PIXELS = 80;

export function formatTime(seconds, decimals = 1) {
    const minutes = Math.floor(seconds / 60);
    const rest = (seconds - 60 * minutes).toFixed(decimals).padStart(decimals > 0 ? 3 + decimals : 2, '0');
    const hours = Math.floor(minutes / 60);
    return hours > 0 ? `${hours}:${String(minutes % 60).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

function drawSamples(context, samples, width, middle, colour) {
    const perColumn = samples.length / width;
    context.strokeStyle = colour;
    context.beginPath();
    for (let x = 0; x < width; ++x) {
        const start = Math.floor(x * perColumn);
        const end = Math.min(samples.length, Math.max(start + 1, Math.floor((x + 1) * perColumn)));
        let low = 0;
        let high = 0;
        for (let i = start; i < end; ++i) {
            const sample = samples[i];
            if (sample < low) low = sample;
            else if (sample > high) high = sample;
        }
        context.moveTo(x + 0.5, middle - (high / 32768) * middle);
        context.lineTo(x + 0.5, middle - (low / 32768) * middle + 1);
    }
    context.stroke();
}

function drawAxis(context, seconds, width, top, scale) {
    const step = TICK_STEPS.find((candidate) => (candidate / seconds) * width >= MIN_TICK_PIXELS * scale) ?? TICK_STEPS.at(-1);
    context.fillStyle = COLOURS.axis;
    context.strokeStyle = COLOURS.axis;
    context.font = `${12 * scale}px system-ui, sans-serif`;
    context.textBaseline = 'top';
    context.beginPath();
    const decimals = step < 1 ? 1 : 0;
    for (let tick = 0; tick <= seconds + 1e-9; tick += step) {
        const x = Math.round((tick / seconds) * (width - 1)) + 0.5;
        context.moveTo(x, top);
        context.lineTo(x, top + 5 * scale);
        const label = formatTime(tick, decimals);
        const labelWidth = context.measureText(label).width;
        context.fillText(label, Math.min(Math.max(0, x - labelWidth / 2), width - labelWidth), top + 7 * scale);
    }
    context.stroke();
}

/**
 * Draws on canvas: coded (Int16Array), original (Int16Array or null), lost (one boolean a frame)
 * with frame n covering samples from 80 n + lostOffset.
 */
export function drawWaveform(canvas, { coded, original, lost, lostOffset }) {
    const scale = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(canvas.clientWidth * scale));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight * scale));
    const { width, height } = canvas;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, width, height);
    if (coded.length === 0) return;

    const axisTop = height - AXIS_HEIGHT * scale;
    const bandTop = axisTop - (LOST_BAND + 4) * scale;
    const middle = bandTop / 2;
    context.strokeStyle = COLOURS.line;
    context.beginPath();
    context.moveTo(0, middle);
    context.lineTo(width, middle);
    context.moveTo(0, axisTop + 0.5);
    context.lineTo(width, axisTop + 0.5);
    context.stroke();

    if (original) drawSamples(context, original, width, middle, COLOURS.original);
    drawSamples(context, coded, width, middle, COLOURS.coded);

    const perColumn = coded.length / width;
    context.fillStyle = COLOURS.lost;
    const frameWidth = Math.max(1, Math.ceil(80 / perColumn));
    lost.forEach((isLost, n) => {
        if (!isLost) return;
        const x = Math.floor(Math.max(0, n * 80 + lostOffset) / perColumn);
        context.fillRect(x, bandTop + 2 * scale, frameWidth, LOST_BAND * scale);
    });
    drawAxis(context, coded.length / 8000, width, axisTop + 1, scale);
}
