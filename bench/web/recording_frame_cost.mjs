// What a recording costs the web viewer's main loop, in Chromium: the time of each animation-frame
// callback (performance.now() around it) with the marker in view, first without recording, then while
// recording, then without again. Prints one JSON object: milliseconds per frame (mean, median, 95th
// percentile) of each phase and the recording's added mean. Goal: at most 1 ms per frame at 30 fps.
//
//   node bench/web/recording_frame_cost.mjs [--seconds N]     (after cmake --build --preset web)

import fs from 'node:fs';
import path from 'node:path';

import { CatalogSettings, Chromium, kRepository, MakeTempDir, ServeCatalog, ServePage, UsePortRange, WaitFor } from '../../tests/web/browser/harness.mjs';
import { WriteMarkerClip } from '../../tests/web/browser/pictures.mjs';
import { ViewerPage } from '../../tests/web/browser/viewer_page.mjs';

UsePortRange([18900, 18999]);

const kPage = process.env.SHEETLENS_WEB_PAGE || path.join(kRepository, 'build/web');
const secondsAt = process.argv.indexOf('--seconds');
const kSeconds = secondsAt > 0 ? Number(process.argv[secondsAt + 1]) : 6;

function Summary(times) {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const mean = sorted.reduce((sum, t) => sum + t, 0) / Math.max(1, sorted.length);
    return { frames: sorted.length, mean_ms: +mean.toFixed(3), median_ms: +at(0.5).toFixed(3), p95_ms: +at(0.95).toFixed(3) };
}

const dir = MakeTempDir('sheetlens-recording-bench-');
let chromium;
let catalog;
let server;
try {
    fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
    await WriteMarkerClip(path.join(dir, 'samples/content/markers/astronaut.jpg'),
        [[190, 110], [450, 120], [470, 380], [170, 370]], path.join(dir, 'table.y4m'));
    catalog = await ServeCatalog(path.join(dir, 'samples'));
    server = await ServePage(kPage, () => CatalogSettings(catalog));
    chromium = await Chromium.Launch({ y4m: path.join(dir, 'table.y4m'), profile: path.join(dir, 'profile') });
    const tab = await chromium.browser.newPage();
    await tab.setViewport({ width: 640, height: 480, deviceScaleFactor: 1 });
    // Every animation-frame callback timed; the page's main loop is one of them.
    await tab.evaluateOnNewDocument(() => {
        const original = window.requestAnimationFrame.bind(window);
        window.frameTimes = [];
        window.requestAnimationFrame = (callback) => original((time) => {
            const start = performance.now();
            try {
                callback(time);
            } finally {
                window.frameTimes.push(performance.now() - start);
            }
        });
    });
    const viewer = new ViewerPage(tab, dir, 'bench');
    await viewer.Open(`${server.baseUrl}/`);
    await viewer.Click('1');
    await viewer.Click('DownloadButton');
    await viewer.Click('StartButton');
    await viewer.WaitLog('TRACKER RECOGNIZED:');
    await viewer.WaitLog('DOWNLOADED: ');
    const Phase = async () => {
        await tab.evaluate(() => { window.frameTimes = []; });
        await new Promise((resolve) => setTimeout(resolve, kSeconds * 1000));
        return tab.evaluate(() => window.frameTimes.slice());
    };
    const before = await Phase();
    await viewer.Click('RecordButton');
    await WaitFor('the recording', () => tab.evaluate(() => !!window.sheetlensServices?.capture?.recording));
    const recording = await Phase();
    const recorded = await tab.evaluate(() => {
        const { type, width, height, frames, drawMs } = window.sheetlensServices.capture.recording;
        return { type, width, height, frames, canvas_ms_per_recorded_frame: +(drawMs / Math.max(1, frames)).toFixed(3) };
    });
    await viewer.Click('RecordButton');
    await viewer.WaitLog('Saved recording to: ');
    const afterwards = await Phase();
    const idle = Summary([...before, ...afterwards]);
    const busy = Summary(recording);
    console.log(JSON.stringify({
        seconds_per_phase: kSeconds,
        recording: recorded,
        without_recording: idle,
        while_recording: busy,
        recording_added_mean_ms_per_frame: +(busy.mean_ms - idle.mean_ms).toFixed(3),
        recording_added_median_ms_per_frame: +(busy.median_ms - idle.median_ms).toFixed(3),
        goal_ms_per_frame: 1,
    }, null, 2));
} finally {
    await chromium?.Stop();
    await server?.Close();
    await catalog?.Close();
    fs.rmSync(dir, { recursive: true, force: true });
}
