// Runs a benchmark page of build/web/bench in headless Chromium (/usr/bin/chromium through puppeteer-core
// from tests/web/node_modules) and prints the JSON lines it reports.
//
//   node run_browser.mjs BUILD_BENCH CLIPS_DIR PORT PAGE [QUERY]
//
// PAGE is index.html (our tracker; QUERY clip=tracking1&loops=3) or another page of the folder. The pages
// are served from 127.0.0.1:PORT with the cross-origin isolation headers, the clips under /clips/ and
// tests/web/node_modules under /node_modules/ (the benchmark peer's package).
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [benchDir, clipsDir, port, page, query = ''] = process.argv.slice(2);
if (!benchDir || !clipsDir || !port || !page) {
  console.error('usage: run_browser.mjs BUILD_BENCH CLIPS_DIR PORT PAGE [QUERY]');
  process.exit(64);
}
const here = dirname(fileURLToPath(import.meta.url));
const nodeModules = resolve(here, '../../tests/web/node_modules');
const require = createRequire(join(nodeModules, 'puppeteer-core', 'package.json'));
const puppeteer = require('puppeteer-core');

const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
  '.json': 'application/json', '.png': 'image/png',
};
const roots = [['/clips/', resolve(clipsDir)], ['/node_modules/', nodeModules], ['/', resolve(benchDir)]];

const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  const [prefix, root] = roots.find(([start]) => path.startsWith(start));
  const file = normalize(join(root, path.slice(prefix.length)));
  let body = null;
  if (file.startsWith(root) && statSync(file, { throwIfNoEntry: false })?.isFile()) {
    body = readFileSync(file);
  }
  response.writeHead(body ? 200 : 404, {
    'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
    'Cache-Control': 'no-store',
  });
  response.end(body ?? 'not found');
});
await new Promise((done) => server.listen(Number(port), '127.0.0.1', done));

const profile = mkdtempSync(join(tmpdir(), 'sheetlens-bench-web-'));
let browser = null;
let status = 0;
try {
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: 'new',
    userDataDir: profile,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      '--enable-features=SharedArrayBuffer', '--js-flags=--expose-gc'],
  });
  const tab = await browser.newPage();
  tab.on('console', (message) => console.error(`[page] ${message.text()}`));
  tab.on('pageerror', (error) => console.error(`[page error] ${error.message}`));
  await tab.goto(`http://127.0.0.1:${port}/${page}${query ? `?${query}` : ''}`);
  await tab.waitForFunction('window.benchDone === true', { timeout: 20 * 60 * 1000, polling: 500 });
  const { lines, error } = await tab.evaluate(() => ({ lines: window.benchLines, error: window.benchError }));
  for (const line of lines) {
    console.log(line);
  }
  if (error) {
    console.error(error);
    status = 1;
  }
} catch (error) {
  console.error(String(error));
  status = 1;
} finally {
  if (browser) {
    const child = browser.process();
    await browser.close().catch(() => child?.kill('SIGKILL'));
  }
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
