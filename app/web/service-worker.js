// Keeps the page's own files (the page, the viewer's script and WebAssembly, its fonts, manifest, icons
// and settings) for a second visit without a network. Network first, so that a page rebuilt or
// republished is taken as soon as it can be fetched; the cache answers only when the network cannot.
// Nothing else passes through here: the catalog and its content live in the viewer's own files.
"use strict";

const kCache = "sheetlens-page-v1";
// sheetlens.worker.js exists in a threaded build only.
const kPageFiles = ["./", "index.html", "sheetlens.js", "sheetlens.wasm", "sheetlens.worker.js", "DejaVuSans.ttf",
                    "manifest.webmanifest", "icon-192.png", "icon-512.png", "settings.json"];
const kFontFolder = "fonts/";
const kFontList = kFontFolder + "fonts.json";
const scope = new URL(self.registration.scope);
const pageUrls = new Set(kPageFiles.map((name) => new URL(name, scope).href));

// The fonts folder's files as its fonts.json lists them (none where the build serves no fonts/). The
// page fetched them before this worker ran, so they are kept here: a first visit passes them by.
const fontFiles = async () => {
  try {
    const response = await fetch(new Request(kFontList, { cache: "no-cache" }));
    if (!response.ok) return [];
    const names = ((await response.json()).fonts || []).map((entry) => entry.file)
      .filter((name) => typeof name === "string" && /^[^/\\]+$/.test(name) && name !== "..");
    return [kFontList, ...names.map((name) => kFontFolder + name)];
  } catch {
    return [];
  }
};

self.addEventListener("install", (event) => {
  // A file that cannot be fetched now (settings.json may not exist) is left out, not fatal.
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    const names = [...kPageFiles, ...(await fontFiles())];
    await Promise.all(names.map((name) => cache.add(new Request(name, { cache: "no-cache" })).catch(() => {})));
  })());
  self.skipWaiting();
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== kCache).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  url.search = "";
  // The fonts folder's files are listed by its fonts.json, so the folder is kept as a whole.
  const font = url.href.startsWith(new URL(kFontFolder, scope).href);
  if (request.method !== "GET" || !(pageUrls.has(url.href) || font)) {
    return;
  }
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const response = await fetch(request);
      if (response.ok) {
        await cache.put(url.href, response.clone());
      }
      return response;
    } catch (offline) {
      const kept = await cache.match(url.href);
      if (kept) {
        return kept;
      }
      throw offline;
    }
  })());
});
