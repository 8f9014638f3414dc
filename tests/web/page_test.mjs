// The page in Debian's headless Chromium, as far as it goes without a catalog: the viewer's status
// settles, the canvas takes the device's pixels, and a browser without WebGL 2 is told so.
//
//   node tests/web/page_test.mjs SERVE_WEB_SCRIPT PAGE_DIR
//
// The browser tests of the whole road (catalog, camera, markers) are in the browser suite; this checks
// the page's own part.

import { spawn } from "node:child_process";
import assert from "node:assert/strict";
import { test, before, after } from "node:test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const [script, pageDir] = process.argv.slice(2);
let server;
let base;

before(async () => {
  server = spawn("python3", [script, pageDir, "--port", "0", "--quiet"], { stdio: ["ignore", "pipe", "inherit"] });
  base = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("serve-web did not start")), 10000);
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (found) { clearTimeout(timer); resolve(found[1]); }
    });
    server.on("exit", () => reject(new Error("serve-web ended")));
  });
});
after(() => server && server.kill());

// A browser of its own for each case, stopped whatever happens; `prepare` runs before the page's scripts.
async function withPage(extraArgs, viewport, body, prepare) {
  const profile = mkdtempSync(join(tmpdir(), "sheetlens-page-"));
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: "new",
    userDataDir: profile,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", ...extraArgs],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    if (prepare) await page.evaluateOnNewDocument(prepare);
    await page.goto(base, { waitUntil: "load" });
    await page.waitForFunction(() => window.sheetlens && (window.sheetlens.ready || window.sheetlens.failed),
                               { timeout: 60000, polling: 100 });
    await body(page);
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

test("the status settles with its fields, and the canvas has the CSS box times the pixel ratio", async () => {
  await withPage([], { width: 360, height: 640, deviceScaleFactor: 2 }, async (page) => {
    const state = await page.evaluate(() => {
      const s = window.sheetlens;
      const canvas = document.getElementById("canvas");
      return { ready: s.ready, failed: s.failed, log: Array.isArray(s.log), notices: Array.isArray(s.notices),
               width: canvas.width, height: canvas.height,
               message: document.getElementById("message").hidden ? null : document.getElementById("message").textContent };
    });
    assert.ok(state.log && state.notices);
    // Ready hides the message; a failure shows the same sentence as `failed`.
    assert.equal(state.message, state.ready ? null : state.failed);
    assert.equal(state.width, 720);
    assert.equal(state.height, 1280);
  });
});

test("a browser without WebGL 2 gets a sentence, not a blank page", async () => {
  await withPage(["--disable-webgl", "--disable-3d-apis"], { width: 360, height: 640 }, async (page) => {
    const failed = await page.evaluate(() => window.sheetlens.failed);
    assert.match(failed, /no WebGL 2/);
    assert.equal(await page.evaluate(() => document.getElementById("message").textContent), failed);
  });
});

test("a browser that gives the page no camera gets a note, and the viewer goes on", async () => {
  const noCamera = () => { Object.defineProperty(navigator, "mediaDevices", { value: undefined }); };
  await withPage([], { width: 360, height: 640 }, async (page) => {
    const state = await page.evaluate(() => ({
      notices: window.sheetlens.notices,
      note: document.getElementById("notice").hidden ? null : document.getElementById("notice").textContent,
      failed: window.sheetlens.failed,
    }));
    assert.deepEqual(state.notices, ["no-camera"]);
    assert.match(state.note, /no camera/);
    assert.doesNotMatch(String(state.failed), /camera/);
  }, noCamera);
});
