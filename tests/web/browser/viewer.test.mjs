// The web viewer in Chromium on the sample catalog, with a camera that films the astronaut marker lying
// on a grey table: the category list, a category's download, the marker found and its row's picture
// drawn on it, the same again after a reload with the catalog host gone, and a private sheet answered
// with the problem panel. The row's picture is made plain magenta, a colour the marker does not have,
// so that the screenshots tell it from the camera picture.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CatalogSettings, Chromium, kPage, kPageMissing, kRepository, MakeTempDir, ServeCatalog, ServePage } from './harness.mjs';
import { CameraToScreen, kCamera, kMagenta, kMarkerOnTable, kOnPicture, kOnTable, kTableGrey, Near, PixelAt, WriteMarkerClip, WriteSolidPng } from './pictures.mjs';
import { ViewerPage } from './viewer_page.mjs';

const kScreen = { width: 640, height: 480 };
// The marker pictures of category 1 ("Space").
const kCategoryMarkers = ['astronaut.jpg', 'rocket.jpg', 'moon.png'];
// The category pictures' backgrounds (space, ocean) and the disc both have.
const kCategoryColours = [[20, 30, 70], [20, 90, 140], [120, 200, 240]];

// How many pixels of `image` lie within `tolerance` of `colour`.
function Count(image, colour, tolerance = 12) {
    let count = 0;
    for (let p = 0; p < image.width * image.height; ++p) {
        const at = p * 4;
        count += Near([image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]], colour, tolerance) ? 1 : 0;
    }
    return count;
}

function ExpectPictureOnMarker(shot, name) {
    assert.equal(shot.width, kScreen.width, `${name}: screenshot width`);
    for (const point of kOnPicture) {
        const [x, y] = CameraToScreen(point, kCamera, kScreen);
        const drawn = PixelAt(shot, x, y);
        assert.ok(Near(drawn, kMagenta, 40), `${name}: the row's picture at ${Math.round(x)},${Math.round(y)}: ${drawn}`);
    }
    for (const point of kOnTable) {
        const [x, y] = CameraToScreen(point, kCamera, kScreen);
        const drawn = PixelAt(shot, x, y);
        assert.ok(Near(drawn, kTableGrey, 16), `${name}: the table at ${Math.round(x)},${Math.round(y)}: ${drawn}`);
    }
}

describe('the web viewer in Chromium', { skip: kPageMissing, timeout: 15 * 60 * 1000 }, () => {
    let dir;
    let shots;
    let catalog;
    let server;
    let chromium;
    let viewer;
    let sheetKey = 'sample';
    // Each step of the road needs the ones before it.
    let reached = '';
    const Needs = (step) => {
        assert.equal(reached, step, `an earlier step did not pass (last passed: ${reached || 'none'})`);
    };

    before(async () => {
        dir = MakeTempDir('sheetlens-browser-');
        shots = process.env.SHEETLENS_WEB_SCREENSHOTS || MakeTempDir('sheetlens-browser-shots-');
        fs.mkdirSync(shots, { recursive: true });
        console.log(`screenshots: ${shots}`);
        fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
        WriteSolidPng(path.join(dir, 'samples/content/pictures/earth.png'), kMagenta);
        await WriteMarkerClip(path.join(dir, 'samples/content/markers/astronaut.jpg'), kMarkerOnTable,
            path.join(dir, 'table.y4m'));
        catalog = await ServeCatalog(path.join(dir, 'samples'));
        server = await ServePage(kPage, () => CatalogSettings(catalog, sheetKey));
        chromium = await Chromium.Launch({ y4m: path.join(dir, 'table.y4m'), profile: path.join(dir, 'profile') });
        const tab = await chromium.browser.newPage();
        await tab.setViewport({ ...kScreen, deviceScaleFactor: 1 });
        viewer = new ViewerPage(tab, shots);
    });

    after(async () => {
        await chromium?.Stop();
        await server?.Close();
        await catalog?.Close();
        if (dir) {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    test('the category list is drawn from the catalog', async () => {
        await viewer.Open(`${server.baseUrl}/`);
        await viewer.WaitButton('1');
        await viewer.WaitButton('2');
        await viewer.WaitLog('DOWNLOADED CATEGORY IMAGE:');
        assert.ok(await viewer.LogHas('GetSpreadsheetData.categories.Length: 2'));
        const shot = await viewer.Screenshot('1-category-list');
        for (const colour of kCategoryColours) {
            assert.ok(Count(shot, colour) > 400, `the category pictures show ${colour}: ${Count(shot, colour)} pixels`);
        }
        reached = 'list';
    });

    test('a category is downloaded', async () => {
        Needs('list');
        await viewer.Click('1');
        await viewer.Click('DownloadButton');
        // The start offer follows the download of the category's marker pictures.
        await viewer.WaitButton('StartButton');
        for (const picture of kCategoryMarkers) {
            await viewer.WaitLog(`): /sheetlens/${picture}`, { timeoutMs: 1000 });
            assert.ok(catalog.requests.includes(`/content/markers/${picture}`), `${picture} was fetched`);
        }
        await viewer.Screenshot('2-category-downloaded');
        reached = 'download';
    });

    test('the marker is found in the camera picture and the row\'s picture drawn on it', async () => {
        Needs('download');
        await viewer.Click('StartButton');
        await viewer.WaitLog('TRACKER RECOGNIZED:</color>astronaut');
        await viewer.WaitLog('DOWNLOADED: ' + catalog.baseUrl + '/content/pictures/earth.png');
        await WaitForPicture('3-marker-found');
        reached = 'marker';
    });

    // The picture shows from the frame after its download; a few frames may pass first.
    async function WaitForPicture(name) {
        let shot = null;
        let failure = null;
        for (let attempt = 0; attempt < 20; ++attempt) {
            shot = await viewer.Screenshot(name);
            try {
                ExpectPictureOnMarker(shot, name);
                return;
            } catch (error) {
                failure = error;
            }
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
        throw failure;
    }

    test('a private sheet is answered with the problem panel', async () => {
        // A fresh profile (no saved copy), asking for a sheet that answers with a sign-in page.
        const context = await chromium.browser.createBrowserContext();
        sheetKey = 'private';
        try {
            const tab = await context.newPage();
            await tab.setViewport({ ...kScreen, deviceScaleFactor: 1 });
            const fresh = new ViewerPage(tab, shots, 'private-sheet');
            await fresh.Open(`${server.baseUrl}/`);
            await fresh.WaitLog('Catalog not loaded: The catalog could not be read: check the sheet\'s key and that it is shared');
            const retry = await fresh.WaitButton('CatalogProblemRetryButton');
            assert.equal(await fresh.Button('1'), null, 'no category list behind the problem');
            const shot = await fresh.Screenshot('4-private-sheet');
            // The panel's Retry is drawn where a click reaches it: a blue button. Its label sits at the
            // centre, so most of a row of samples across the button, not its centre alone, must be blue.
            const samples = [-60, -45, -30, -15, 0, 15, 30, 45, 60].map((dx) => PixelAt(shot, retry.x + dx, retry.y));
            const blue = samples.filter(([r, g, b]) => b > 150 && r < 120 && b > g);
            assert.ok(blue.length >= 6, `the retry button at ${retry.x},${retry.y}: ${JSON.stringify(samples)}`);
        } finally {
            sheetKey = 'sample';
            await context.close();
        }
    });

    test('with the catalog host gone a reload shows the saved catalog and finds the marker again', async () => {
        Needs('marker');
        await catalog.Close();
        await viewer.Reload();
        await viewer.WaitButton('1');
        await viewer.WaitButton('2');
        await viewer.WaitLog('Working from the saved copy of the catalog');
        await viewer.WaitButton('WorkOfflineRetryButton');
        await viewer.Screenshot('5-offline-list');
        await viewer.Click('1');
        await viewer.Click('StartButton');
        await viewer.WaitLog('TRACKER RECOGNIZED:</color>astronaut');
        await viewer.WaitLog('LOADED IMAGE FROM CACHE: ' + catalog.baseUrl + '/content/pictures/earth.png');
        await WaitForPicture('6-offline-marker-found');
    });
});
