// The viewer's page as the browser tests see it: what it tells in `window.sheetlens` (ready, failed,
// scene, frames, log as {level, text}, buttons as {name, x, y} in canvas pixels), real clicks at a
// button's centre, and screenshots kept in a folder.

import fs from 'node:fs';
import path from 'node:path';

import { WaitFor } from './harness.mjs';
import { DecodePng } from './pictures.mjs';

export class ViewerPage {
    constructor(tab, shots, name = 'page') {
        this.tab = tab;
        this.shots = shots;
        // The page's console and uncaught errors, for a failure's reader.
        const console = path.join(shots, `${name}-console.log`);
        const note = (text) => fs.appendFileSync(console, `${new Date().toISOString()} ${text}\n`);
        tab.on('console', (message) => note(`${message.type()}: ${message.text()}`));
        tab.on('pageerror', (error) => note(`page error: ${error.message}`));
        tab.on('requestfailed', (request) => note(`request failed: ${request.url()} ${request.failure()?.errorText}`));
    }

    async Open(url, { timeoutMs = 90000 } = {}) {
        await this.tab.goto(url, { waitUntil: 'load', timeout: timeoutMs });
        await WaitFor('the viewer to start (window.sheetlens.ready)',
            () => this.tab.evaluate(() => !!window.sheetlens?.ready || !!window.sheetlens?.failed),
            { timeoutMs, describe: () => this.Describe() });
        const failed = await this.tab.evaluate(() => window.sheetlens.failed ?? null);
        if (failed) {
            throw new Error(`the page could not run the viewer: ${failed}`);
        }
    }

    async Reload({ timeoutMs = 90000 } = {}) {
        await this.Open(this.tab.url(), { timeoutMs });
    }

    // What the page says now, for a failed wait.
    async Describe() {
        return this.tab.evaluate(() => {
            const status = window.sheetlens;
            if (!status) {
                return 'the page has no window.sheetlens';
            }
            const log = (status.log ?? []).slice(-20).map((line) => `  ${line.level} ${line.text}`).join('\n');
            const buttons = status.buttons ? status.buttons.map((button) => button.name).join(', ') : '(not published)';
            return `ready ${status.ready}, failed ${status.failed ?? null}, scene ${status.scene}, frames ${status.frames}, ` +
                `buttons: ${buttons}\nlast log lines:\n${log}`;
        });
    }

    LogHas(text) {
        return this.tab.evaluate((wanted) => (window.sheetlens?.log ?? []).some((line) => line.text.includes(wanted)), text);
    }

    async WaitLog(text, { timeoutMs = 60000 } = {}) {
        await WaitFor(`the log line "${text}"`, () => this.LogHas(text), { timeoutMs, describe: () => this.Describe() });
    }

    // The button `name` when a click reaches it now, in CSS pixels of the page.
    Button(name) {
        return this.tab.evaluate((wanted) => {
            const status = window.sheetlens;
            const button = (status?.buttons ?? []).find((b) => b.name === wanted);
            if (!button) {
                return null;
            }
            const canvas = document.querySelector('canvas');
            const box = canvas.getBoundingClientRect();
            // Canvas pixels to CSS pixels: the canvas's drawing buffer may be larger than its box.
            return { x: box.left + (button.x * box.width) / canvas.width, y: box.top + (button.y * box.height) / canvas.height };
        }, name);
    }

    async WaitButton(name, { timeoutMs = 60000 } = {}) {
        return WaitFor(`the button ${name}`, () => this.Button(name), { timeoutMs, describe: () => this.Describe() });
    }

    // Clicks `name` with the mouse, where the user would.
    async Click(name, options) {
        const at = await this.WaitButton(name, options);
        await this.tab.mouse.click(at.x, at.y);
    }

    // The page as shown, decoded; kept as `name`.png in the screenshot folder.
    async Screenshot(name) {
        const png = Buffer.from(await this.tab.screenshot({ type: 'png' }));
        fs.writeFileSync(path.join(this.shots, `${name}.png`), png);
        return DecodePng(png);
    }
}
