// Opens the web viewer in headless Chromium and saves a screenshot: a way to look at the page.
//
//   node tests/web/screenshot.mjs URL OUT.png [--wait-scene NAME] [--wait-log TEXT] [--seconds S]
//                                 [--size WIDTHxHEIGHT] [--click X,Y]...
//
// Serve build/web first (scripts/serve-web --port N). It waits until the viewer is ready (or failed),
// then for the scene or log line asked for (at most 60 s), then S seconds more (default 1), and prints
// the viewer's status (window.sheetlens) with the last log lines. --click presses the canvas at X,Y CSS
// pixels, after the waits, one second apart. The browser is Debian's /usr/bin/chromium, drawing WebGL
// with SwiftShader; it is stopped whatever happens.

import puppeteer from "puppeteer-core";

const args = process.argv.slice(2);
const positional = [];
const options = { seconds: 1, size: "720x1280", clicks: [] };
for (let i = 0; i < args.length; ++i) {
  const a = args[i];
  if (a === "--wait-scene") options.scene = args[++i];
  else if (a === "--wait-log") options.log = args[++i];
  else if (a === "--seconds") options.seconds = Number(args[++i]);
  else if (a === "--size") options.size = args[++i];
  else if (a === "--click") options.clicks.push(args[++i].split(",").map(Number));
  else positional.push(a);
}
if (positional.length !== 2) {
  console.error("usage: node tests/web/screenshot.mjs URL OUT.png [--wait-scene NAME] [--wait-log TEXT] " +
                "[--seconds S] [--size WIDTHxHEIGHT] [--click X,Y]...");
  process.exit(64);
}
const [url, out] = positional;
const [width, height] = options.size.split("x").map(Number);

const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: "new",
  args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist",
         "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"],
});
let failed = false;
try {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.on("console", (message) => console.log(`[page ${message.type()}] ${message.text()}`));
  page.on("pageerror", (error) => console.log(`[page error] ${error.stack || error.message}`));
  await page.goto(url, { waitUntil: "load" });
  const wait = (test, what) =>
    page.waitForFunction(test, { timeout: 60000, polling: 200 }, options).catch(() => {
      console.log(`not within 60 s: ${what}`);
    });
  await wait(() => window.sheetlens && (window.sheetlens.ready || window.sheetlens.failed), "ready");
  if (options.scene) await wait((o) => window.sheetlens.failed || window.sheetlens.scene === o.scene, `scene ${options.scene}`);
  if (options.log) {
    await wait((o) => window.sheetlens.failed || window.sheetlens.log.some((l) => l.text.includes(o.log)), `log ${options.log}`);
  }
  await new Promise((resolve) => setTimeout(resolve, options.seconds * 1000));
  for (const [x, y] of options.clicks) {
    await page.mouse.click(x, y);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  await page.screenshot({ path: out });
  const status = await page.evaluate(() => {
    const s = window.sheetlens || {};
    return { ready: s.ready, failed: s.failed, scene: s.scene, frames: s.frames, notices: s.notices,
             log: (s.log || []).slice(-25) };
  });
  console.log(JSON.stringify(status, null, 1));
  failed = !!status.failed;
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
