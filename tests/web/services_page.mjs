// Runs build/web/tests/web/web_services_page.js in Debian's Chromium (a fake camera, a local server on
// 127.0.0.1:18210) twice in one profile, and checks what the page published: the stored files survive
// the reload, downloads give the desktop's results, the camera delivers frames.
// Usage: node tests/web/services_page.mjs [BUILD_DIR] (default build/web).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');
const buildDir = path.resolve(process.argv[2] || 'build/web');
const pageDir = path.join(buildDir, 'tests/web');
const port = 18210;
const sourceDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

const server = http.createServer((request, response) => {
  // A threaded build needs the page cross-origin isolated (SharedArrayBuffer).
  response.setHeader('Cross-Origin-Opener-Policy', 'same-origin');
  response.setHeader('Cross-Origin-Embedder-Policy', 'require-corp');
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname === '/') {
    response.writeHead(200, {'Content-Type': 'text/html'});
    response.end('<!doctype html><body><script src="web_services_page.js"></script></body>');
  } else if (url.pathname === '/data/hello.txt') {
    response.writeHead(200, {'Content-Type': 'text/plain', 'ETag': '"h1"'});
    response.end('hello, page');
  } else if (url.pathname === '/data/sound.mp3' || url.pathname === '/data/landing.mp4') {
    const file = url.pathname.endsWith('.mp3') ? 'samples/content/audio/whale_song.mp3'
                                                : 'samples/content/video/landing.mp4';
    response.writeHead(200, {'Content-Type': 'application/octet-stream'});
    fs.createReadStream(path.join(sourceDir, file)).pipe(response);
  } else if (url.pathname.startsWith('/data/')) {
    response.writeHead(404, {'Content-Type': 'text/plain'});
    response.end('no such thing');
  } else {
    const file = path.join(pageDir, path.basename(url.pathname));
    if (!fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    const type = file.endsWith('.wasm') ? 'application/wasm' : 'text/javascript';
    response.writeHead(200, {'Content-Type': type});
    fs.createReadStream(file).pipe(response);
  }
});
await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'services-page-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: 'new',
  userDataDir: profile,
  args: ['--no-sandbox', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
});
let failures = 0;
const check = (ok, what, seen) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ': ' + JSON.stringify(seen)}`);
  if (!ok) failures += 1;
};
try {
  const page = await browser.newPage();
  page.on('console', (message) => console.log('page:', message.text()));
  page.on('pageerror', (error) => console.log('page error:', error.message));
  const context = browser.defaultBrowserContext();
  await context.overridePermissions(`http://127.0.0.1:${port}`, ['camera']);
  const visit = async () => {
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => globalThis.servicesPage && globalThis.servicesPage.done, {timeout: 30000})
        .catch(async (error) => {
          console.log('seen:', JSON.stringify(await page.evaluate(
              () => ({page: globalThis.servicesPage, services: globalThis.sheetlensServices}))));
          throw error;
        });
    // The copy to IndexedDB runs a quiet second after the last write.
    await page.waitForFunction(() => globalThis.sheetlensServices.storage.syncs > 0 &&
                                     !globalThis.sheetlensServices.storage.syncing, {timeout: 10000});
    return page.evaluate(() => ({page: globalThis.servicesPage, services: globalThis.sheetlensServices}));
  };
  const first = await visit();
  check(first.page.mount === 'ok', 'the storage mounts', first.page.mount);
  check(first.page.done === 'yes', 'the page ran through', first.page.done);
  check(first.page.visits === '1', 'a first visit', first.page.visits);
  check(first.page.bodyBody === 'hello, page' && first.page.bodyError === '', 'a body arrives', first.page);
  check(first.page.missingError === 'HTTP 404 Not Found', 'a 404 is the desktop\'s error', first.page.missingError);
  check(first.page.cappedError === 'the body is over the 8-byte limit for pictures', 'the cap of its kind',
        first.page.cappedError);
  check(first.page.targetFile === 'hello, page', 'a target file is written', first.page.targetFile);
  check(first.page.cameraSize === '640x480' && !first.page.cameraError, 'the camera delivers 640x480 frames',
        first.page);
  check(first.page.soundDecode === 'ok' && first.services.audio.decoded === 1, 'a sound is decoded', first);
  check(first.page.soundPlaying === 'yes', 'a source plays it', first.page.soundPlaying);
  check(first.page.videoSize === '320x240' && !first.page.videoError, 'a cached video plays into frames', first.page);
  check(first.services.network.online === true, 'the network counts as online', first.services.network);

  const second = await visit();
  check(second.page.visits === '2', 'the preferences survive a reload', second.page.visits);
  check(second.page.earlierTarget === 'hello, page', 'the cached file survives a reload', second.page.earlierTarget);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, {recursive: true, force: true});
}
console.log(`${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
