// scripts/serve-web: the page's folder served with cross-origin isolation, the types browsers insist
// on and no caching surprises; a folder that is not a page is refused.
//
//   node tests/web/serve_web_test.mjs SERVE_WEB_SCRIPT

import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { test, after } from "node:test";

const script = process.argv[2];
const page = mkdtempSync(join(tmpdir(), "serve-web-"));
after(() => rmSync(page, { recursive: true, force: true }));
const files = {
  "index.html": ["<!doctype html>", "text/html"],
  "sheetlens.js": ["// script", "text/javascript"],
  "sheetlens.wasm": ["\0asm", "application/wasm"],
  "manifest.webmanifest": ["{}", "application/manifest+json"],
  "settings.json": ["{}", "application/json"],
  "icon-192.png": ["png", "image/png"],
  "DejaVuSans.ttf": ["ttf", "font/ttf"],
};
for (const [name, [body]] of Object.entries(files)) writeFileSync(join(page, name), body);

// Starts the server on a free port; resolves with its base URL and the child to stop.
function serve(directory) {
  const child = spawn("python3", [script, directory, "--port", "0", "--quiet"], { stdio: ["ignore", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => { child.kill(); reject(new Error("serve-web did not start: " + err)); }, 10000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (found) { clearTimeout(timer); resolve({ base: found[1], child }); }
    });
    child.stderr.on("data", (chunk) => { err += chunk; });
    child.on("exit", (code) => { clearTimeout(timer); reject(Object.assign(new Error(err), { code })); });
  });
}

test("every file comes with its type, the isolation headers and no-cache", async () => {
  const { base, child } = await serve(page);
  try {
    for (const [name, [, type]] of Object.entries(files)) {
      const response = await fetch(base + name);
      assert.equal(response.status, 200, name);
      assert.equal(response.headers.get("content-type").split(";")[0], type, name);
      assert.equal(response.headers.get("cross-origin-opener-policy"), "same-origin", name);
      assert.equal(response.headers.get("cross-origin-embedder-policy"), "require-corp", name);
      assert.equal(response.headers.get("cache-control"), "no-cache", name);
    }
    const missing = await fetch(base + "nothing-here.js");
    assert.equal(missing.status, 404);
    assert.equal(missing.headers.get("cross-origin-embedder-policy"), "require-corp");
  } finally {
    child.kill();
  }
});

test("a folder without index.html is refused", async () => {
  const empty = mkdtempSync(join(tmpdir(), "serve-web-empty-"));
  try {
    await assert.rejects(serve(empty), (error) => error.code !== 0 && /has no index\.html/.test(error.message));
  } finally {
    rmSync(empty, { recursive: true, force: true });
  }
});
