// Serves the listening lab to this computer only, at http://127.0.0.1:PORT/, with the package's
// modules under /kt46va32/. Browsers load ES modules only over HTTP, not from file:// pages.
//
//   node wasm/page/serve.mjs PACKAGE_FOLDER [PORT]      (PACKAGE_FOLDER: build/wasm/package)
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const PAGE_FOLDER = fileURLToPath(new URL('.', import.meta.url));
const PACKAGE_PREFIX = '/kt46va32/';
const DEFAULT_PORT = 8729;
const CONTENT_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
};
const HEADERS = {
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy':
        "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; style-src 'self'; " +
        "connect-src data:; img-src data:; media-src 'none'; base-uri 'none'; form-action 'none'",
};

// The file a request path names inside one of the two folders, or null for anything else:
// paths that leave the folder, and files of other types (package.json, the server itself).
function fileFor(requestPath, packageFolder) {
    let path;
    try {
        path = decodeURIComponent(new URL(requestPath, 'http://127.0.0.1').pathname);
    } catch {
        return null;
    }
    if (path === '/') path = '/index.html';
    const inPackage = path.startsWith(PACKAGE_PREFIX);
    const root = resolve(inPackage ? packageFolder : PAGE_FOLDER);
    const file = resolve(root, path.slice(inPackage ? PACKAGE_PREFIX.length : 1));
    if (!file.startsWith(root + sep) || path.includes('\0')) return null;
    return Object.hasOwn(CONTENT_TYPES, extname(file)) ? file : null;
}

async function respond(request, response, packageFolder) {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
        response.writeHead(405, { ...HEADERS, Allow: 'GET, HEAD' }).end();
        return;
    }
    const file = fileFor(request.url, packageFolder);
    let body = null;
    if (file !== null) body = await readFile(file).catch(() => null);
    if (body === null) {
        response.writeHead(404, { ...HEADERS, 'Content-Type': 'text/plain; charset=utf-8' });
        response.end('not found\n');
        return;
    }
    response.writeHead(200, { ...HEADERS, 'Content-Type': CONTENT_TYPES[extname(file)] });
    response.end(request.method === 'HEAD' ? undefined : body);
}

/**
 * Starts the server on 127.0.0.1 (port 0 picks a free one). Resolves to { url, close }, where
 * close() stops it and resolves once it has stopped.
 */
export function startServer({ packageFolder, port = 0 }) {
    const server = createServer((request, response) => {
        respond(request, response, packageFolder).catch(() => response.destroy());
    });
    return new Promise((resolveStart, rejectStart) => {
        server.once('error', rejectStart);
        server.listen(port, '127.0.0.1', () => {
            const close = () => {
                server.closeAllConnections();
                return new Promise((done) => server.close(() => done()));
            };
            resolveStart({ url: `http://127.0.0.1:${server.address().port}/`, close });
        });
    });
}

function usage(message) {
    console.error(`serve.mjs: ${message}\nusage: node serve.mjs PACKAGE_FOLDER [PORT]`);
    process.exit(2);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const [packageFolder, portText = String(DEFAULT_PORT)] = process.argv.slice(2);
    if (!packageFolder) usage('no package folder given');
    const port = Number(portText);
    if (!Number.isInteger(port) || port < 0 || port > 65535) usage(`${portText} is not a port`);
    const { url } = await startServer({ packageFolder, port }).catch((error) => usage(error.message));
    console.log(`The G.729 listening lab is at ${url} (this computer only); Ctrl-C stops it.`);
}
