// The browser tests' own footing, without the viewer: the camera clip, the two servers, and Chromium
// playing the clip as its camera to a page that is cross-origin isolated, then stopped for good.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CatalogSettings, Chromium, kPortRange, kRepository, kSignInPage, MakeTempDir, ServeCatalog, ServePage, WaitFor } from './harness.mjs';
import { Apply, CameraToScreen, DecodePng, Homography, kTableGrey, Near, PixelAt, ReadRgb, WriteMarkerClip } from './pictures.mjs';

const kMarker = path.join(kRepository, 'samples/content/markers/astronaut.jpg');
const kCorners = [[190, 110], [450, 120], [470, 380], [170, 370]];

function Get(url) {
    return new Promise((resolve, reject) => {
        http.get(url, { agent: false }, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
        }).on('error', reject);
    });
}

describe('the camera clip', () => {
    let dir;
    before(() => {
        dir = MakeTempDir('sheetlens-clip-');
    });
    after(() => fs.rmSync(dir, { recursive: true, force: true }));

    test('the homography takes each corner where it was asked to', () => {
        const from = [[0, 0], [300, 0], [300, 200], [0, 200]];
        const h = Homography(from, kCorners);
        from.forEach((corner, i) => {
            const [x, y] = Apply(h, corner);
            assert.ok(Math.hypot(x - kCorners[i][0], y - kCorners[i][1]) < 1e-6, `corner ${i}: ${x},${y}`);
        });
    });

    test('the .y4m holds the marker at its corners on the grey table', async () => {
        const y4m = path.join(dir, 'table.y4m');
        const frame = await WriteMarkerClip(kMarker, kCorners, y4m, { frames: 3 });
        const header = fs.readFileSync(y4m).subarray(0, 64).toString('latin1');
        assert.match(header, /^YUV4MPEG2 W640 H480 F25:1 /);
        assert.equal(fs.statSync(y4m).size > 3 * 640 * 480 * 1.5, true);

        const marker = ReadRgb(kMarker);
        const played = ReadRgb(y4m);
        const at = (image, [x, y]) => {
            const i = (Math.round(y) * image.width + Math.round(x)) * 3;
            return [image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]];
        };
        // The marker's middle is where the warp puts it, through the 4:2:0 round trip.
        const middle = Apply(Homography([[0, 0], [marker.width, 0], [marker.width, marker.height], [0, marker.height]], kCorners),
            [marker.width / 2, marker.height / 2]);
        assert.ok(Near(at(played, middle), at(marker, [marker.width / 2, marker.height / 2]), 24),
            `${at(played, middle)} against ${at(marker, [marker.width / 2, marker.height / 2])}`);
        assert.ok(Near(at(played, [40, 40]), kTableGrey, 4));
        assert.ok(Near(at(frame, [600, 440]), kTableGrey, 0));
    });

    test('a camera picture fills the screen centred', () => {
        const camera = { width: 640, height: 480 };
        assert.deepEqual(CameraToScreen([319.5, 239.5], camera, { width: 640, height: 480 }), [319.5, 239.5]);
        // 640 x 480 on a portrait 360 x 640: scaled by 4/3, its sides cut off.
        const [x, y] = CameraToScreen([320, 0], camera, { width: 360, height: 640 });
        assert.ok(Math.abs(x - (320.5 * 4 / 3 - 0.5 - (640 * 4 / 3 - 360) / 2)) < 1e-9);
        assert.ok(Math.abs(y - (0.5 * 4 / 3 - 0.5)) < 1e-9);
    });
});

describe('the servers', () => {
    let dir;
    let page;
    let catalog;
    before(async () => {
        dir = MakeTempDir('sheetlens-serve-');
        fs.mkdirSync(path.join(dir, 'web'));
        fs.writeFileSync(path.join(dir, 'web/index.html'), '<!DOCTYPE html><p>page</p>');
        fs.writeFileSync(path.join(dir, 'web/viewer.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
        fs.writeFileSync(path.join(dir, 'secret.txt'), 'outside');
        fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
        catalog = await ServeCatalog(path.join(dir, 'samples'));
        page = await ServePage(path.join(dir, 'web'), () => CatalogSettings(catalog));
    });
    after(async () => {
        await page?.Close();
        await catalog?.Close();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    test('they listen on 127.0.0.1 in this suite\'s ports', () => {
        for (const served of [page, catalog]) {
            assert.ok(served.port >= kPortRange[0] && served.port <= kPortRange[1], `${served.port}`);
        }
        assert.notEqual(page.port, catalog.port);
    });

    test('the page is cross-origin isolated, with the WebAssembly type', async () => {
        const index = await Get(`${page.baseUrl}/`);
        assert.equal(index.status, 200);
        assert.equal(index.headers['cross-origin-opener-policy'], 'same-origin');
        assert.equal(index.headers['cross-origin-embedder-policy'], 'require-corp');
        assert.match(index.headers['content-type'], /^text\/html/);
        assert.equal((await Get(`${page.baseUrl}/viewer.wasm`)).headers['content-type'], 'application/wasm');
        const settings = JSON.parse((await Get(`${page.baseUrl}/settings.json`)).body);
        assert.equal(settings.GetSpreadsheetData.SpreadsheetService, catalog.baseUrl);
    });

    test('nothing outside the page\'s folder is served', async () => {
        for (const request of ['/../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt', '/nothing.js', '/%00']) {
            assert.equal((await Get(`${page.baseUrl}${request}`)).status, 404, request);
        }
    });

    test('the catalog answers both tables naming its own content, and a private sheet with a sign-in page', async () => {
        const sheet = (key, name) => `${catalog.baseUrl}/spreadsheets/d/${key}/gviz/tq?tqx=out:csv&sheet=${name}`;
        const markers = await Get(sheet('sample', 'Markers'));
        assert.equal(markers.status, 200);
        assert.equal(markers.headers['access-control-allow-origin'], '*');
        assert.equal(markers.headers['cross-origin-resource-policy'], 'cross-origin');
        assert.match(markers.body.toString(), new RegExp(`"${catalog.baseUrl}/content/markers/astronaut.jpg"`));
        assert.doesNotMatch(markers.body.toString(), /127\.0\.0\.1:8765/);
        assert.match((await Get(sheet('sample', 'Categories'))).body.toString(), /"Space"/);
        assert.equal((await Get(sheet('sample', 'Nothing'))).status, 404);
        const private_ = await Get(sheet('private', 'Markers'));
        assert.equal(private_.status, 200);
        assert.equal(private_.body.toString(), kSignInPage);
        const picture = await Get(`${catalog.baseUrl}/content/markers/astronaut.jpg`);
        assert.equal(picture.headers['content-type'], 'image/jpeg');
        assert.equal(picture.body.length, fs.statSync(path.join(dir, 'samples/content/markers/astronaut.jpg')).size);
        assert.equal((await Get(`${catalog.baseUrl}/markers.csv`)).status, 404);
    });

    test('a closed server refuses the next connection', async () => {
        const other = await ServeCatalog(path.join(dir, 'samples'));
        await Get(`${other.baseUrl}/content/markers/astronaut.jpg`);
        await other.Close();
        await assert.rejects(Get(`${other.baseUrl}/content/markers/astronaut.jpg`), { code: 'ECONNREFUSED' });
    });
});

// A page that plays the camera into a canvas, and says what it sees.
const kCameraPage = `<!DOCTYPE html><html><body style="margin:0"><canvas id="c" width="640" height="480"></canvas>
<video id="v" playsinline muted style="position:absolute;visibility:hidden"></video><script>
window.probe = { isolated: self.crossOriginIsolated, webgl2: !!document.createElement('canvas').getContext('webgl2') };
navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 } }).then(async (stream) => {
  const video = document.getElementById('v');
  video.srcObject = stream;
  await video.play();
  const draw = () => {
    const context = document.getElementById('c').getContext('2d', { willReadFrequently: true });
    context.drawImage(video, 0, 0, 640, 480);
    window.probe.size = [video.videoWidth, video.videoHeight];
    window.probe.pixel = (x, y) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
    requestAnimationFrame(draw);
  };
  draw();
}, (error) => { window.probe.error = String(error); });
</script></body></html>`;

describe('chromium', () => {
    let dir;
    let page;
    before(async () => {
        dir = MakeTempDir('sheetlens-chromium-');
        fs.mkdirSync(path.join(dir, 'web'));
        fs.writeFileSync(path.join(dir, 'web/index.html'), kCameraPage);
        await WriteMarkerClip(kMarker, kCorners, path.join(dir, 'table.y4m'), { frames: 5 });
        page = await ServePage(path.join(dir, 'web'), () => ({}));
    });
    after(async () => {
        await page?.Close();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    test('plays the clip as its camera to an isolated page, and is gone once stopped', async () => {
        const chromium = await Chromium.Launch({ y4m: path.join(dir, 'table.y4m'), profile: path.join(dir, 'profile') });
        const pid = chromium.pid;
        try {
            const tab = await chromium.browser.newPage();
            await tab.setViewport({ width: 640, height: 480 });
            await tab.goto(`${page.baseUrl}/`, { waitUntil: 'load', timeout: 15000 });
            const probe = () => tab.evaluate(() => JSON.stringify(window.probe));
            await WaitFor('a camera frame', () => tab.evaluate(() => !!window.probe?.pixel || !!window.probe?.error),
                { timeoutMs: 15000, describe: probe });
            const seen = JSON.parse(await probe());
            assert.equal(seen.error, undefined);
            assert.equal(seen.isolated, true);
            assert.equal(seen.webgl2, true);
            assert.deepEqual(seen.size, [640, 480]);
            assert.ok(Near(await tab.evaluate(() => window.probe.pixel(40, 40)), kTableGrey, 8));
            // The screenshot reads back as the camera drew it: grey table, marker in the middle.
            const shot = DecodePng(Buffer.from(await tab.screenshot({ type: 'png', clip: { x: 0, y: 0, width: 640, height: 480 } })));
            assert.equal(shot.width, 640);
            assert.ok(Near(PixelAt(shot, 40, 40), kTableGrey, 8), `${PixelAt(shot, 40, 40)}`);
            assert.ok(!Near(PixelAt(shot, 320, 245), kTableGrey, 8), 'the marker is in the middle');
        } finally {
            await chromium.Stop();
        }
        assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
        assert.throws(() => process.kill(-pid, 0), { code: 'ESRCH' });
    });
});
