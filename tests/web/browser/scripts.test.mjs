// The web viewer in Chromium on a catalog written in many scripts: Japanese, a title too long for its
// place, Hebrew, Arabic, Thai and Latin mixed with Arabic. Every label must be drawn in a font that
// has its glyphs: each label's place on the screen is compared with the desktop's golden images of the
// same texts (the same layout, one font differs: the page's CJK font), and a label drawn as boxes (the
// glyph a font draws for a character it lacks) fails.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CatalogSettings, Chromium, kPage, kPageMissing, kRepository, MakeTempDir, ServeCatalog, ServePage, UsePortRange, WaitFor } from './harness.mjs';
import { DecodePng, kMarkerOnTable, WriteMarkerClip } from './pictures.mjs';
import { ViewerPage } from './viewer_page.mjs';

UsePortRange([19200, 19299]);

const kScreen = { width: 360, height: 640 };

const kJapanese = '日本の美術と工芸';
const kLong = 'A very long category title that runs past the end of its place in the museum\'s list of treasures from every age';
const kHebrew = 'אוסף המוזיאון';
const kDescription = [
    '東京国立博物館の収蔵品から選んだ作品です。',
    'مجموعة من التحف الإسلامية في المتحف الوطني، من القرن السابع إلى القرن التاسع عشر',
    'พิพิธภัณฑ์ศิลปะแห่งชาติ',
    'Open the مجموعة المتحف collection at gate 3',
].join('\n');

function Csv(rows) {
    return rows.map((row) => row.map((cell) => `"${String(cell).replaceAll('"', '""')}"`).join(',')).join('\n') + '\n';
}

// The sample catalog with its categories renamed: the list shows the Japanese and the long title, the
// Hebrew category's details hold every other script.
function WriteCategories(samples, firstTitle = kJapanese) {
    const base = 'http://127.0.0.1:8765/content/categories/';
    fs.writeFileSync(path.join(samples, 'categories.csv'), Csv([
        ['ID', 'Category', 'Description', 'ImageURL', 'DownloadButtonName', 'URLButtonName', 'URL'],
        ['1', firstTitle, kDescription, base + 'space.png', 'Download', 'Learn more', 'https://example.com/space'],
        ['2', kLong, 'Listen to a whale.', base + 'ocean.png', 'Download', 'Learn more', 'https://example.com/ocean'],
        ['3', kHebrew, kDescription, base + 'space.png', 'Download', 'Learn more', 'https://example.com/space'],
    ]));
}

const kGolden = path.join(kRepository, 'tests/fixtures/golden');
// Where each label lies on the desktop's golden screens of these texts: [left, top, right, bottom).
const kListLabels = { Japanese: [100, 250, 260, 276], 'long title': [20, 455, 340, 493] };
const kDetailLabels = {
    Hebrew: [100, 255, 260, 284],
    Japanese: [15, 313, 345, 334],
    Arabic: [15, 334, 345, 381],
    Thai: [15, 381, 345, 401],
    'Latin and Arabic': [15, 401, 345, 423],
};

// Light text on the panels' dark ground.
function IsInk(image, x, y) {
    const at = (y * image.width + x) * 4;
    return 0.3 * image.rgba[at] + 0.59 * image.rgba[at + 1] + 0.11 * image.rgba[at + 2] > 140;
}

// The ink in `box` and the 4x4-pixel cells it touches.
function InkCells(image, [left, top, right, bottom]) {
    const cells = new Set();
    let ink = 0;
    for (let y = top; y < bottom; ++y) {
        for (let x = left; x < right; ++x) {
            if (IsInk(image, x, y)) {
                ++ink;
                cells.add(`${(x - left) >> 2},${(y - top) >> 2}`);
            }
        }
    }
    return { ink, cells };
}

// How many glyphs in `box` are drawn as a missing glyph's box: a run of inked columns whose ink is a
// rectangle's outline, its border inked and its inside empty. Without the fonts folder every Japanese
// and Thai glyph is found so.
function MissingGlyphBoxes(image, [left, top, right, bottom]) {
    const inked = (x) => {
        for (let y = top; y < bottom; ++y) {
            if (IsInk(image, x, y)) {
                return true;
            }
        }
        return false;
    };
    let boxes = 0;
    for (let x = left; x < right;) {
        if (!inked(x)) {
            ++x;
            continue;
        }
        let end = x;
        while (end < right && inked(end)) {
            ++end;
        }
        let glyphTop = bottom;
        let glyphBottom = top;
        for (let y = top; y < bottom; ++y) {
            for (let column = x; column < end; ++column) {
                if (IsInk(image, column, y)) {
                    glyphTop = Math.min(glyphTop, y);
                    glyphBottom = Math.max(glyphBottom, y + 1);
                }
            }
        }
        const [edge, inside] = [{ ink: 0, all: 0 }, { ink: 0, all: 0 }];
        for (let y = glyphTop; y < glyphBottom; ++y) {
            for (let column = x; column < end; ++column) {
                const onEdge = column === x || column === end - 1 || y === glyphTop || y === glyphBottom - 1;
                const within = column > x + 1 && column < end - 2 && y > glyphTop + 1 && y < glyphBottom - 2;
                const count = onEdge ? edge : within ? inside : null;
                if (count) {
                    ++count.all;
                    count.ink += IsInk(image, column, y) ? 1 : 0;
                }
            }
        }
        if (end - x >= 4 && glyphBottom - glyphTop >= 6 && edge.ink > 0.85 * edge.all && inside.all > 0 &&
            inside.ink < 0.1 * inside.all) {
            ++boxes;
        }
        x = end;
    }
    return boxes;
}

// Each label in `shot` is drawn as in the golden image `name`: about as much ink, in the same cells,
// and no glyph a box.
function ExpectLabelsAsOnTheDesktop(shot, name, labels) {
    const golden = DecodePng(fs.readFileSync(path.join(kGolden, `${name}.png`)));
    assert.equal(shot.width, golden.width, `${name}: screenshot width`);
    assert.equal(shot.height, golden.height, `${name}: screenshot height`);
    for (const [label, box] of Object.entries(labels)) {
        const drawn = InkCells(shot, box);
        const wanted = InkCells(golden, box);
        let common = 0;
        for (const cell of drawn.cells) {
            common += wanted.cells.has(cell) ? 1 : 0;
        }
        const overlap = common / (drawn.cells.size + wanted.cells.size - common);
        const ratio = drawn.ink / wanted.ink;
        const what = `${name}, the ${label} label: ink ${drawn.ink} (desktop ${wanted.ink}), cells in common ${overlap.toFixed(2)}`;
        assert.equal(MissingGlyphBoxes(shot, box), 0, `${what}: glyphs drawn as boxes`);
        assert.ok(ratio > 0.85 && ratio < 1.18, `${what}: not as much ink as on the desktop`);
        assert.ok(overlap > 0.75, `${what}: drawn elsewhere than on the desktop`);
    }
}

// Unassigned code points: no font has a glyph for them, so each is drawn as the missing glyph's box.
const kMissingGlyphs = '\u0378\u0378\u0378\u0378\u0378\u0378';

describe('text in every script in the web viewer', { skip: kPageMissing, timeout: 10 * 60 * 1000 }, () => {
    let dir;
    let shots;
    let catalog;
    let missingCatalog;
    let server;
    let chromium;
    let viewer;
    let reached = '';

    before(async () => {
        dir = MakeTempDir('sheetlens-scripts-');
        shots = process.env.SHEETLENS_WEB_SCREENSHOTS || MakeTempDir('sheetlens-scripts-shots-');
        fs.mkdirSync(shots, { recursive: true });
        console.log(`screenshots: ${shots}`);
        fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
        WriteCategories(path.join(dir, 'samples'));
        await WriteMarkerClip(path.join(dir, 'samples/content/markers/astronaut.jpg'), kMarkerOnTable,
            path.join(dir, 'table.y4m'), { frames: 5 });
        catalog = await ServeCatalog(path.join(dir, 'samples'));
        fs.cpSync(path.join(dir, 'samples'), path.join(dir, 'missing'), { recursive: true });
        WriteCategories(path.join(dir, 'missing'), kMissingGlyphs);
        missingCatalog = await ServeCatalog(path.join(dir, 'missing'));
        server = await ServePage(kPage, () => CatalogSettings(catalog));
        chromium = await Chromium.Launch({ y4m: path.join(dir, 'table.y4m'), profile: path.join(dir, 'profile'), ...kScreen });
        const tab = await chromium.browser.newPage();
        await tab.setViewport({ ...kScreen, deviceScaleFactor: 1 });
        viewer = new ViewerPage(tab, shots);
    });

    after(async () => {
        await chromium?.Stop();
        await server?.Close();
        await catalog?.Close();
        await missingCatalog?.Close();
        if (dir) {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    // The labels show from the frame after the layout; a few frames may pass first.
    async function ExpectScreen(name, labels, shot = name.replaceAll('_', '-')) {
        let failure = null;
        for (let attempt = 0; attempt < 20; ++attempt) {
            try {
                ExpectLabelsAsOnTheDesktop(await viewer.Screenshot(shot), name, labels);
                return;
            } catch (error) {
                failure = error;
            }
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
        throw failure;
    }

    test('the category list draws Japanese and ends a long title in an ellipsis', async () => {
        await viewer.Open(`${server.baseUrl}/`);
        await viewer.WaitButton('3');
        await viewer.WaitLog('DOWNLOADED CATEGORY IMAGE:');
        await ExpectScreen('category_list_scripts', kListLabels);
    });

    test('a character no font has is drawn as the box the other labels are checked against', async () => {
        const page = await ServePage(kPage, () => CatalogSettings(missingCatalog));
        const context = await chromium.browser.createBrowserContext();
        try {
            const tab = await context.newPage();
            await tab.setViewport({ ...kScreen, deviceScaleFactor: 1 });
            const missing = new ViewerPage(tab, shots, 'missing-glyphs');
            await missing.Open(`${page.baseUrl}/`);
            await missing.WaitButton('3');
            let boxes = 0;
            for (let attempt = 0; attempt < 20 && boxes < kMissingGlyphs.length; ++attempt) {
                boxes = MissingGlyphBoxes(await missing.Screenshot('missing-glyphs'), kListLabels.Japanese);
                await new Promise((resolve) => setTimeout(resolve, 250));
            }
            assert.equal(boxes, kMissingGlyphs.length, 'the missing glyphs are found as boxes');
        } finally {
            await context.close();
            await page.Close();
        }
    });

    test('the details draw Hebrew, Arabic joined right to left, Thai and Japanese', async () => {
        await viewer.Click('3');
        await viewer.WaitButton('DownloadButton');
        await ExpectScreen('details_scripts', kDetailLabels);
        reached = 'details';
    });

    // The service worker keeps the fonts from the first visit: a visit without a network draws every
    // script too.
    test('offline the page draws every script with the kept fonts', async () => {
        assert.equal(reached, 'details', 'an earlier step did not pass');
        await WaitFor('the service worker to control the page',
            () => viewer.tab.evaluate(() => !!navigator.serviceWorker?.controller));
        // Both hosts gone: the page's files come from the service worker's copy, the catalog from the saved one.
        await server.Close();
        await catalog.Close();
        await viewer.Reload();
        await viewer.WaitButton('WorkOfflineRetryButton');
        await viewer.Screenshot('offline-list');
        await viewer.Click('3');
        await viewer.WaitButton('DownloadButton');
        await ExpectScreen('details_scripts', kDetailLabels, 'offline-details-scripts');
    });
});
