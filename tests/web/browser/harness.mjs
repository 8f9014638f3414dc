// What the browser tests stand on: a temporary folder, the sample catalog and the built page served
// from 127.0.0.1 in this process, and Debian's Chromium started as a child process and always stopped
// by its process id.

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);

export const kRepository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const kChromium = process.env.SHEETLENS_CHROMIUM || '/usr/bin/chromium';
// The built page the suites open (SHEETLENS_WEB_PAGE names another build), and why a suite skips: false
// when the page is built.
export const kPage = process.env.SHEETLENS_WEB_PAGE || path.join(kRepository, 'build/web');
export const kPageMissing = fs.existsSync(path.join(kPage, 'index.html'))
    ? false
    : `waiting for the page: ${path.join(kPage, 'index.html')} is not built`;
// The ports this suite may listen on, so that other suites on the machine do not collide with it.
export const kPortRange = [18400, 18499];
let portRange = kPortRange;
// Another suite's own range; each test file runs in a process of its own.
export function UsePortRange(range) {
    portRange = range;
}
// The address the sample tables name their content at; served with this server's own address.
const kSampleContentBase = 'http://127.0.0.1:8765';

export function Puppeteer() {
    return require(path.join(kRepository, 'tests/web/node_modules/puppeteer-core'));
}

export function MakeTempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Waits for `check` to return something truthy, looking every `intervalMs`; fails after `timeoutMs`
// with `what` and the last thing `describe` says about the state.
export async function WaitFor(what, check, { timeoutMs = 30000, intervalMs = 100, describe } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await check();
        if (value) {
            return value;
        }
        if (Date.now() >= deadline) {
            const state = describe ? `; ${await describe()}` : '';
            throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${state}`);
        }
        await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
}

// Listens on the first free port of `ports` (the suite's range, UsePortRange, unless a server names its own).
async function ListenInRange(server, ports = portRange) {
    for (let port = ports[0]; port <= ports[1]; ++port) {
        const listening = await new Promise((resolve, reject) => {
            const onError = (error) => {
                server.off('listening', onListening);
                if (error.code === 'EADDRINUSE') {
                    resolve(false);
                } else {
                    reject(error);
                }
            };
            const onListening = () => {
                server.off('error', onError);
                resolve(true);
            };
            server.once('error', onError);
            server.once('listening', onListening);
            server.listen(port, '127.0.0.1');
        });
        if (listening) {
            return port;
        }
    }
    throw new Error(`no free port in ${ports[0]}-${ports[1]}`);
}

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.css': 'text/css',
    '.csv': 'text/csv; charset=utf-8',
    '.png': 'image/png',
    '.jpg': 'image/jpeg',
    '.jpeg': 'image/jpeg',
    '.svg': 'image/svg+xml',
    '.ttf': 'font/ttf',
    '.otf': 'font/otf',
    '.mp3': 'audio/mpeg',
    '.ogg': 'audio/ogg',
    '.mp4': 'video/mp4',
    '.data': 'application/octet-stream',
};

// The file under `root` that a request path names, or null when the path leaves `root`, names no
// regular file or holds a NUL.
function FileUnder(root, requestPath) {
    let decoded;
    try {
        decoded = decodeURIComponent(requestPath);
    } catch {
        return null;
    }
    if (decoded.includes('\0')) {
        return null;
    }
    const base = fs.realpathSync(root);
    let file = path.resolve(base, '.' + path.posix.normalize('/' + decoded));
    try {
        file = fs.realpathSync(file);
        if (fs.statSync(file).isDirectory()) {
            file = fs.realpathSync(path.join(file, 'index.html'));
        }
        if (!fs.statSync(file).isFile()) {
            return null;
        }
    } catch {
        return null;
    }
    return file === base || file.startsWith(base + path.sep) ? file : null;
}

function SendFile(response, file, headers) {
    const type = kTypes[path.extname(file).toLowerCase()] || 'application/octet-stream';
    response.writeHead(200, { ...headers, 'Content-Type': type, 'Content-Length': fs.statSync(file).size });
    fs.createReadStream(file).pipe(response);
}

function SendText(response, status, type, text, headers) {
    response.writeHead(status, { ...headers, 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
    response.end(text);
}

class Served {
    constructor(server, port) {
        this.server = server;
        this.port = port;
        this.baseUrl = `http://127.0.0.1:${port}`;
        this.requests = [];
    }

    // Stops listening and drops every open connection, so that the page meets a refused connection.
    async Close() {
        if (!this.server.listening) {
            return;
        }
        const closed = once(this.server, 'close');
        this.server.close();
        this.server.closeAllConnections();
        await closed;
    }
}

// The page's headers: cross-origin isolation (WebAssembly threads need SharedArrayBuffer), and no
// cached copies between the runs of a test.
const kPageHeaders = {
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
    'Cross-Origin-Resource-Policy': 'same-origin',
    'Cache-Control': 'no-store',
};

// Serves the built page from `root`; `/settings.json` answers with `settings()` (the test's settings,
// whatever the build put there). `ports`: the range to listen in.
export async function ServePage(root, settings, { ports } = {}) {
    const server = http.createServer();
    const port = await ListenInRange(server, ports);
    const served = new Served(server, port);
    server.on('request', (request, response) => {
        const url = new URL(request.url, served.baseUrl);
        served.requests.push(url.pathname);
        if (request.method !== 'GET' && request.method !== 'HEAD') {
            SendText(response, 405, 'text/plain', 'GET only\n', kPageHeaders);
            return;
        }
        if (url.pathname === '/settings.json') {
            SendText(response, 200, 'application/json', JSON.stringify(settings()), kPageHeaders);
            return;
        }
        const file = FileUnder(root, url.pathname);
        if (!file) {
            SendText(response, 404, 'text/plain', 'not found\n', kPageHeaders);
            return;
        }
        SendFile(response, file, kPageHeaders);
    });
    return served;
}

// The catalog host's headers: readable by the page from its other origin under its embedder policy.
const kCatalogHeaders = {
    'Access-Control-Allow-Origin': '*',
    'Cross-Origin-Resource-Policy': 'cross-origin',
    'Cache-Control': 'no-store',
};

export const kSignInPage =
    '<!DOCTYPE html><html><head><title>Sign in</title></head><body><form>Sign in to continue</form></body></html>';

// Serves a copy of the sample catalog in `samples` the way the spreadsheet service and a content host
// do: spreadsheet key "sample" answers both tables (sheets "Markers" and "Categories") with their
// content links pointing at this server; key "private" answers with a sign-in page, as the service does
// for a sheet that is not shared; the content under /content/. `ports`: the range to listen in.
export async function ServeCatalog(samples, { ports } = {}) {
    const server = http.createServer();
    const port = await ListenInRange(server, ports);
    const served = new Served(server, port);
    server.on('request', (request, response) => {
        const url = new URL(request.url, served.baseUrl);
        served.requests.push(url.pathname + url.search);
        if (request.method === 'OPTIONS') {
            response.writeHead(204, { ...kCatalogHeaders, 'Access-Control-Allow-Headers': '*' });
            response.end();
            return;
        }
        const sheet = /^\/spreadsheets\/d\/([^/]+)\/gviz\/tq$/.exec(url.pathname);
        if (sheet) {
            const key = sheet[1];
            const name = url.searchParams.get('sheet');
            const file = { Markers: 'markers.csv', Categories: 'categories.csv' }[name];
            if (key === 'private') {
                SendText(response, 200, 'text/html; charset=utf-8', kSignInPage, kCatalogHeaders);
            } else if (key !== 'sample' || url.searchParams.get('tqx') !== 'out:csv' || !file) {
                SendText(response, 404, 'text/html', '<html><body>No such sheet</body></html>', kCatalogHeaders);
            } else {
                const csv = fs.readFileSync(path.join(samples, file), 'utf8').replaceAll(kSampleContentBase, served.baseUrl);
                SendText(response, 200, 'text/csv; charset=utf-8', csv, kCatalogHeaders);
            }
            return;
        }
        const file = url.pathname.startsWith('/content/') ? FileUnder(samples, url.pathname) : null;
        if (!file) {
            SendText(response, 404, 'text/plain', 'not found\n', kCatalogHeaders);
            return;
        }
        SendFile(response, file, kCatalogHeaders);
    });
    return served;
}

// The settings file that points the page at `catalog` with spreadsheet key `key`, the debug log of
// the preloading on.
export function CatalogSettings(catalog, key = 'sample') {
    return {
        GetSpreadsheetData: {
            SpreadsheetService: catalog.baseUrl,
            Marker_SpreadsheetKey: key,
            Marker_SheetName: 'Markers',
            Category_SpreadsheetKey: key,
            Category_SheetName: 'Categories',
        },
        DownloadContent: { debug: true },
    };
}

// SIGINT and SIGTERM would end this process without its 'exit' handlers, which stop the browsers.
let exitOnSignals = false;
function ExitOnSignals() {
    if (exitOnSignals) {
        return;
    }
    exitOnSignals = true;
    for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
        process.on(signal, () => process.exit(code));
    }
}

// Debian's Chromium, headless, with `y4m` as the camera and every permission prompt answered yes,
// in a profile of its own. Call Stop() in a finally block: it ends the browser by its process id.
export class Chromium {
    // `wav`: the microphone's sound, looped; none: Chromium's own beeps.
    static async Launch({ y4m, wav, profile, width = 640, height = 480, timeoutMs = 30000 }) {
        const args = [
            '--headless=new',
            '--no-sandbox',
            `--user-data-dir=${profile}`,
            '--remote-debugging-port=0',
            '--no-first-run',
            '--no-default-browser-check',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--mute-audio',
            // WebGL 2 on the CPU: SwiftShader through ANGLE.
            '--use-angle=swiftshader',
            '--enable-unsafe-swiftshader',
            '--ignore-gpu-blocklist',
            `--window-size=${width},${height}`,
            '--use-fake-device-for-media-stream',
            `--use-file-for-fake-video-capture=${y4m}`,
            '--use-fake-ui-for-media-stream',
            '--autoplay-policy=no-user-gesture-required',
            ...(wav ? [`--use-file-for-fake-audio-capture=${wav}`] : []),
            'about:blank',
        ];
        // Its own process group, so that its helpers can be ended with it.
        const child = spawn(kChromium, args, { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
        const chromium = new Chromium(child);
        try {
            const endpoint = await chromium.#DevToolsEndpoint(timeoutMs);
            chromium.browser = await Puppeteer().connect({ browserWSEndpoint: endpoint, defaultViewport: null });
        } catch (error) {
            await chromium.Stop();
            throw new Error(`${error.message}\nchromium said:\n${chromium.stderr.slice(-4000)}`);
        }
        return chromium;
    }

    constructor(child) {
        this.child = child;
        this.pid = child.pid;
        this.stderr = '';
        this.exited = child.exitCode !== null;
        child.stderr.setEncoding('utf8');
        child.stderr.on('data', (text) => {
            this.stderr += text;
        });
        child.on('exit', () => {
            this.exited = true;
        });
        // A test runner that ends this process early still takes the browser with it.
        this.onExit = () => this.#Kill('SIGKILL');
        process.on('exit', this.onExit);
        ExitOnSignals();
    }

    #DevToolsEndpoint(timeoutMs) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => finish(new Error(`chromium gave no DevTools address in ${timeoutMs} ms`)), timeoutMs);
            const look = () => {
                const found = /DevTools listening on (ws:\/\/\S+)/.exec(this.stderr);
                if (found) {
                    finish(null, found[1]);
                }
            };
            const exited = (code, signal) => finish(new Error(`chromium exited (${code ?? signal}) before it listened`));
            const finish = (error, endpoint) => {
                clearTimeout(timer);
                this.child.stderr.off('data', look);
                this.child.off('exit', exited);
                error ? reject(error) : resolve(endpoint);
            };
            this.child.stderr.on('data', look);
            this.child.on('exit', exited);
            look();
        });
    }

    #Kill(signal) {
        for (const target of [this.pid, -this.pid]) {
            try {
                process.kill(target, signal);
            } catch {
                // Already gone.
            }
        }
    }

    // Ends the browser: a polite SIGTERM to it and its helpers, SIGKILL after `graceMs`.
    async Stop(graceMs = 5000) {
        if (this.browser) {
            this.browser.disconnect().catch(() => {});
            this.browser = null;
        }
        if (!this.exited) {
            const exited = once(this.child, 'exit');
            this.#Kill('SIGTERM');
            const timer = new Promise((resolve) => setTimeout(resolve, graceMs, 'late'));
            if ((await Promise.race([exited, timer])) === 'late') {
                this.#Kill('SIGKILL');
                await exited;
            }
        }
        // Helpers that outlived the browser; they are gone once the system has reaped them.
        this.#Kill('SIGKILL');
        process.off('exit', this.onExit);
        const deadline = Date.now() + graceMs;
        while (this.#GroupLives() && Date.now() < deadline) {
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    }

    #GroupLives() {
        try {
            process.kill(-this.pid, 0);
            return true;
        } catch {
            return false;
        }
    }
}
