// Start-up figures of the web page in headless Chromium on the sample catalog served from 127.0.0.1:
// from the navigation to the category list (both category buttons published by the viewer, which it
// does from the frame that draws them), first on a fresh profile with the network there, then a second
// start of the same profile with the page's and the catalog's hosts both gone (the service worker's
// page, the stored catalog). Median of the runs, with the machine's load.
//
//   node bench/web/startup.mjs [--runs N] [--page DIR] [--ports FIRST-LAST]

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
    CatalogSettings, Chromium, kRepository, MakeTempDir, ServeCatalog, ServePage, WaitFor,
} from '../../tests/web/browser/harness.mjs';
import { WriteMarkerClip } from '../../tests/web/browser/pictures.mjs';

function Options(argv) {
    const options = { runs: 5, page: path.join(kRepository, 'build/web'), ports: [19000, 19099] };
    for (let i = 0; i < argv.length; ++i) {
        const value = argv[i + 1];
        if (argv[i] === '--runs') {
            options.runs = Number(value);
            ++i;
        } else if (argv[i] === '--page') {
            options.page = path.resolve(value);
            ++i;
        } else if (argv[i] === '--ports') {
            options.ports = value.split('-').map(Number);
            ++i;
        } else {
            throw new Error(`unknown argument ${argv[i]}`);
        }
    }
    return options;
}

// Milliseconds from the navigation's start to the category list, as the page's own clock tells.
async function StartToList(tab, url) {
    await tab.goto(url, { waitUntil: 'load', timeout: 90000 });
    return WaitFor('the category list', () => tab.evaluate(() => window.categoryListAt ?? null).catch(() => null),
        { timeoutMs: 90000, intervalMs: 50 });
}

function Median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function Main() {
    const options = Options(process.argv.slice(2));
    if (!fs.existsSync(path.join(options.page, 'index.html'))) {
        throw new Error(`${options.page}/index.html is not built`);
    }
    const dir = MakeTempDir('sheetlens-startup-');
    let chromium = null;
    let catalog = null;
    let page = null;
    const Serve = async () => {
        catalog = await ServeCatalog(path.join(dir, 'samples'), { ports: catalog ? [catalog.port, catalog.port] : options.ports });
        page = await ServePage(options.page, () => CatalogSettings(catalog), { ports: page ? [page.port, page.port] : options.ports });
    };
    try {
        fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
        await WriteMarkerClip(path.join(dir, 'samples/content/markers/astronaut.jpg'),
            [[190, 110], [450, 120], [470, 380], [170, 370]], path.join(dir, 'table.y4m'), { frames: 10 });
        await Serve();
        chromium = await Chromium.Launch({ y4m: path.join(dir, 'table.y4m'), profile: path.join(dir, 'profile') });
        const first = [];
        const second = [];
        const loads = [];
        for (let run = 0; run < options.runs; ++run) {
            loads.push(os.loadavg()[0]);
            const context = await chromium.browser.createBrowserContext();
            try {
                const tab = await context.newPage();
                await tab.setViewport({ width: 640, height: 480, deviceScaleFactor: 1 });
                await tab.evaluateOnNewDocument(() => {
                    const look = () => {
                        const names = (window.sheetlens?.buttons ?? []).map((button) => button.name);
                        if (names.includes('1') && names.includes('2')) {
                            window.categoryListAt = performance.now();
                        } else {
                            setTimeout(look, 2);
                        }
                    };
                    look();
                });
                first.push(await StartToList(tab, `${page.baseUrl}/`));
                await WaitFor('the service worker to control the page',
                    () => tab.evaluate(() => !!navigator.serviceWorker?.controller), { timeoutMs: 30000 });
                // The stored files are copied back a second after the last write.
                await new Promise((resolve) => setTimeout(resolve, 2500));
                await page.Close();
                await catalog.Close();
                second.push(await StartToList(tab, `${page.baseUrl}/`));
                console.log(`run ${run + 1}: first start ${first.at(-1).toFixed(0)} ms, ` +
                    `second start without the hosts ${second.at(-1).toFixed(0)} ms (load ${loads.at(-1).toFixed(1)})`);
            } finally {
                await context.close();
                await Serve();
            }
        }
        console.log(`Start to the category list, median of ${options.runs} on ${os.cpus().length} cores, ` +
            `load ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}:`);
        console.log(`  first start, network there:        ${Median(first).toFixed(0)} ms  (goal <= 1500 ms)`);
        console.log(`  second start, both hosts gone:     ${Median(second).toFixed(0)} ms  (goal <= 1000 ms)`);
    } finally {
        await chromium?.Stop();
        await page?.Close();
        await catalog?.Close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

Main().catch((error) => {
    console.error(error);
    process.exit(1);
});
