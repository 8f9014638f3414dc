// The web viewer's media and its start without a network, in Chromium with the fake camera: the sample
// rocket model drawn on its marker, a start with the page's and the catalog's hosts both gone (the
// service worker's page, the saved catalog, the marker found), the moon landing video drawn on its
// marker, a video-hosting link answered with the retry panel, and the manifest's orientation. The video
// is made plain magenta, a colour the moon marker does not have, so that the screenshots tell it from
// the camera picture; the model is told from the camera picture by differing from the camera's frame.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CatalogSettings, Chromium, kPage, kPageMissing, kRepository, MakeTempDir, ServeCatalog, ServePage, WaitFor } from './harness.mjs';
import { CameraToScreen, kCamera, kMagenta, kMarkerOnTable, kOnTable, kTableGrey, Near, PixelAt, WriteMarkerClip } from './pictures.mjs';
import { ViewerPage } from './viewer_page.mjs';

const kPorts = [19000, 19099];
const kScreen = { width: 640, height: 480 };
const kHostingLink = 'https://www.youtube.com/watch?v=aBcDeFgHiJk';

// Points inside the marker's quadrilateral in the camera picture, on a grid of `n` x `n`.
function MarkerGrid(n = 9) {
    const [tl, tr, br, bl] = kMarkerOnTable;
    const points = [];
    for (let i = 1; i <= n; ++i) {
        for (let j = 1; j <= n; ++j) {
            const u = i / (n + 1);
            const v = j / (n + 1);
            const top = [tl[0] + (tr[0] - tl[0]) * u, tl[1] + (tr[1] - tl[1]) * u];
            const bottom = [bl[0] + (br[0] - bl[0]) * u, bl[1] + (br[1] - bl[1]) * u];
            points.push([top[0] + (bottom[0] - top[0]) * v, top[1] + (bottom[1] - top[1]) * v]);
        }
    }
    return points;
}

function ExpectTable(shot, name) {
    for (const point of kOnTable) {
        const [x, y] = CameraToScreen(point, kCamera, kScreen);
        const drawn = PixelAt(shot, x, y);
        assert.ok(Near(drawn, kTableGrey, 16), `${name}: the table at ${Math.round(x)},${Math.round(y)}: ${drawn}`);
    }
}

// Something the camera did not film is drawn over the marker: enough points of a dense grid over it
// show a colour found nowhere near that point in the camera's frame (a few pixels about it, so that
// the camera picture's own blur and chroma at edges do not count). The small model covers a few per
// cent of the marker: about 70 of the 3600 points; the camera picture alone, about 5.
function ExpectModelOnMarker(shot, frame, name) {
    assert.equal(shot.width, kScreen.width, `${name}: screenshot width`);
    ExpectTable(shot, name);
    const grid = MarkerGrid(60);
    const FilmedNear = (drawn, [cx, cy]) => {
        for (let dy = -3; dy <= 3; ++dy) {
            for (let dx = -3; dx <= 3; ++dx) {
                const at = ((Math.round(cy) + dy) * kCamera.width + Math.round(cx) + dx) * 3;
                if (Near(drawn, [frame.rgb[at], frame.rgb[at + 1], frame.rgb[at + 2]], 50)) {
                    return true;
                }
            }
        }
        return false;
    };
    const differing = grid.filter((point) => !FilmedNear(PixelAt(shot, ...CameraToScreen(point, kCamera, kScreen)), point));
    assert.ok(differing.length >= 30, `${name}: ${differing.length} of ${grid.length} points over the marker differ from the camera`);
}

function ExpectVideoOnMarker(shot, name) {
    assert.equal(shot.width, kScreen.width, `${name}: screenshot width`);
    ExpectTable(shot, name);
    const grid = MarkerGrid();
    const magenta = grid.filter((point) => Near(PixelAt(shot, ...CameraToScreen(point, kCamera, kScreen)), kMagenta, 50));
    assert.ok(magenta.length >= grid.length / 2, `${name}: ${magenta.length} of ${grid.length} points over the marker show the video`);
}

// A short plain-colour H.264 video, as the sample's are.
function WriteSolidVideo(file, [r, g, b]) {
    const hex = [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
        `color=c=0x${hex}:s=320x240:r=25:d=4`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', file]);
}

// How many rows of `shot` from `top` to `bottom` hold light text pixels within 100 pixels of `middle`.
function TextRows(shot, middle, top, bottom) {
    let rows = 0;
    for (let y = Math.round(top); y < Math.round(bottom); ++y) {
        let light = 0;
        for (let x = Math.round(middle - 100); x < Math.round(middle + 100); ++x) {
            light += PixelAt(shot, x, y).every((v) => v > 190) ? 1 : 0;
        }
        rows += light >= 2 ? 1 : 0;
    }
    return rows;
}

// The content loaded: no retry panel over the marker (it too would differ from the camera) and no
// load error logged.
async function ExpectNoLoadFailure(viewer, name) {
    assert.equal(await viewer.Button('RetryButton'), null, `${name}: the retry panel is shown`);
    for (const failure of ['could not be loaded', 'WWW download had an error', 'cannot be played']) {
        assert.ok(!(await viewer.LogHas(failure)), `${name}: the log says "${failure}"`);
    }
}

// Retries `check` on fresh screenshots: content shows from the frame after its load.
async function WaitForShot(viewer, name, check) {
    let failure = null;
    for (let attempt = 0; attempt < 40; ++attempt) {
        const shot = await viewer.Screenshot(name);
        try {
            check(shot, name);
            return shot;
        } catch (error) {
            failure = error;
        }
        await new Promise((resolve) => setTimeout(resolve, 250));
    }
    throw failure;
}

describe('the web viewer\'s media and offline start in Chromium', { skip: kPageMissing, timeout: 15 * 60 * 1000 }, () => {
    let dir;
    let shots;
    let catalog;
    let server;
    const browsers = [];
    let rocketFrame;

    const Settings = () => CatalogSettings(catalog);

    async function Browser(clip) {
        const chromium = await Chromium.Launch({ y4m: path.join(dir, clip), profile: path.join(dir, `profile-${clip}`) });
        browsers.push(chromium);
        return chromium;
    }

    // The browser filming the moon marker, started by the first test that needs it.
    let moonBrowser = null;
    async function MoonBrowser() {
        moonBrowser ??= await Browser('moon.y4m');
        return moonBrowser;
    }

    async function Viewer(context, name) {
        const tab = await context.newPage();
        await tab.setViewport({ ...kScreen, deviceScaleFactor: 1 });
        // What the page asked of the screen's orientation lock.
        await tab.evaluateOnNewDocument(() => {
            window.orientationLocks = [];
            if (screen.orientation) {
                screen.orientation.lock = (orientation) => {
                    window.orientationLocks.push(orientation);
                    return Promise.resolve();
                };
            }
        });
        return new ViewerPage(tab, shots, name);
    }

    async function Serve() {
        catalog = await ServeCatalog(path.join(dir, 'samples'), { ports: catalog ? [catalog.port, catalog.port] : kPorts });
        server = await ServePage(kPage, Settings, { ports: server ? [server.port, server.port] : kPorts });
    }

    async function StartCategory(viewer) {
        await viewer.Open(`${server.baseUrl}/`);
        await viewer.Click('1');
        await viewer.Click('DownloadButton');
        await viewer.Click('StartButton');
    }

    before(async () => {
        dir = MakeTempDir('sheetlens-media-');
        shots = process.env.SHEETLENS_WEB_SCREENSHOTS || MakeTempDir('sheetlens-media-shots-');
        fs.mkdirSync(shots, { recursive: true });
        console.log(`screenshots: ${shots}`);
        fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
        WriteSolidVideo(path.join(dir, 'samples/content/video/landing.mp4'), kMagenta);
        const markers = path.join(dir, 'samples/content/markers');
        rocketFrame = await WriteMarkerClip(path.join(markers, 'rocket.jpg'), kMarkerOnTable, path.join(dir, 'rocket.y4m'));
        await WriteMarkerClip(path.join(markers, 'moon.png'), kMarkerOnTable, path.join(dir, 'moon.y4m'));
        await Serve();
    });

    after(async () => {
        for (const chromium of browsers) {
            await chromium.Stop();
        }
        await server?.Close();
        await catalog?.Close();
        if (dir) {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    let rocketViewer = null;

    test('the rocket model is drawn on its marker', async () => {
        const chromium = await Browser('rocket.y4m');
        rocketViewer = await Viewer(chromium.browser, 'rocket');
        await StartCategory(rocketViewer);
        await rocketViewer.WaitLog('TRACKER RECOGNIZED:</color>rocket');
        await WaitForShot(rocketViewer, 'media-1-model', (shot, name) => ExpectModelOnMarker(shot, rocketFrame, name));
        await ExpectNoLoadFailure(rocketViewer, 'media-1-model');
    });

    test('with the page\'s and the catalog\'s hosts both gone the page starts from the service worker', async () => {
        assert.ok(rocketViewer, 'the model test opened the page');
        const tab = rocketViewer.tab;
        await WaitFor('the service worker to control the page',
            () => tab.evaluate(() => !!navigator.serviceWorker?.controller), { timeoutMs: 30000 });
        // The saved files are copied back a second after the last write.
        await new Promise((resolve) => setTimeout(resolve, 2000));
        await server.Close();
        await catalog.Close();
        try {
            await rocketViewer.Reload();
            assert.ok(await tab.evaluate(() => !!navigator.serviceWorker.controller), 'the page came from its service worker');
            // Every font the page has, also those the first visit fetched before the worker was there.
            const missing = await tab.evaluate(async () => {
                const list = await (await fetch('fonts/fonts.json')).json();
                const answers = await Promise.all(list.fonts.map((entry) => fetch(`fonts/${entry.file}`).then((r) => r.ok, () => false)));
                return list.fonts.filter((entry, i) => !answers[i]).map((entry) => entry.file);
            }).catch((error) => [`fonts.json: ${error.message}`]);
            assert.deepEqual(missing, [], 'fonts the service worker did not keep');
            await rocketViewer.WaitButton('1');
            await rocketViewer.WaitButton('2');
            await rocketViewer.WaitLog('Working from the saved copy of the catalog');
            await rocketViewer.Screenshot('media-2-offline-list');
            await rocketViewer.Click('1');
            await rocketViewer.Click('StartButton');
            await rocketViewer.WaitLog('TRACKER RECOGNIZED:</color>rocket');
            await WaitForShot(rocketViewer, 'media-3-offline-model', (shot, name) => ExpectModelOnMarker(shot, rocketFrame, name));
            await ExpectNoLoadFailure(rocketViewer, 'media-3-offline-model');
        } finally {
            await Serve();
        }
    });

    test('the moon landing video is drawn on its marker', async () => {
        const chromium = await MoonBrowser();
        const viewer = await Viewer(chromium.browser, 'moon');
        await StartCategory(viewer);
        await viewer.WaitLog('TRACKER RECOGNIZED:</color>moon');
        await WaitForShot(viewer, 'media-4-video', ExpectVideoOnMarker);
        await ExpectNoLoadFailure(viewer, 'media-4-video');
    });

    test('a video-hosting link says it needs the desktop\'s resolver', async () => {
        const table = path.join(dir, 'samples/markers.csv');
        const original = fs.readFileSync(table, 'utf8');
        fs.writeFileSync(table, original.replace('http://127.0.0.1:8765/content/video/landing.mp4', kHostingLink));
        const context = await (await MoonBrowser()).browser.createBrowserContext();
        try {
            const viewer = await Viewer(context, 'hosting-link');
            await StartCategory(viewer);
            await viewer.WaitLog('TRACKER RECOGNIZED:</color>moon');
            await viewer.WaitLog('Video-hosting links need the desktop viewer');
            const retry = await viewer.WaitButton('RetryButton');
            const close = await viewer.WaitButton('RetryCloseButton');
            const shot = await viewer.Screenshot('media-5-hosting-link');
            // The sentence takes three lines of the panel, where its own "The download failed" takes one.
            const rows = TextRows(shot, (retry.x + close.x) / 2, retry.y - 80, retry.y - 35);
            // About 26 rows with the sentence, 8 with the panel's own text.
            assert.ok(rows >= 18, `the retry panel's text spans ${rows} rows`);
        } finally {
            fs.writeFileSync(table, original);
            await context.close();
        }
    });

    test('the manifest asks for the orientation the viewer locks, upright portrait', async () => {
        const context = await (await MoonBrowser()).browser.createBrowserContext();
        try {
            const viewer = await Viewer(context, 'manifest');
            await viewer.Open(`${server.baseUrl}/`);
            await viewer.WaitButton('1');
            const link = await viewer.tab.evaluate(() => document.querySelector('link[rel="manifest"]')?.href ?? null);
            assert.equal(link, `${server.baseUrl}/manifest.webmanifest`);
            const manifest = await (await fetch(link)).json();
            // The main scene locks portrait, upright: a page started from the home screen opens so.
            const locks = await viewer.tab.evaluate(() => window.orientationLocks);
            assert.deepEqual([...new Set(locks)], ['portrait-primary'], `the viewer asked to lock ${JSON.stringify(locks)}`);
            assert.equal(manifest.orientation, locks[0]);
        } finally {
            await context.close();
        }
    });
});
