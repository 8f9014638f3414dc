// http(s) transfers through fetch(): events are queued here and handed to C++ when it drains them once
// a frame, so that a transfer advances only when the download service is pumped.
mergeInto(LibraryManager.library, {
  // Emscripten writes a library object out as its literal text, which turns a Map into {}: made at start-up.
  $sheetlensFetch: {transfers: null, queue: []},
  $sheetlensFetch__postset: 'sheetlensFetch.transfers = new Map();',
  sheetlens_fetch_start__deps: ['$sheetlensFetch', '$sheetlensHooks'],
  sheetlens_fetch_start: function(id, urlText, ifNoneMatch, ifModifiedSince) {
    const url = UTF8ToString(urlText);
    const controller = new AbortController();
    const state = sheetlensFetch;
    state.transfers.set(id, controller);
    const hooks = sheetlensHooks('downloads');
    hooks.started = (hooks.started || 0) + 1;
    hooks.active = state.transfers.size;
    const headers = {};
    if (HEAPU8[ifNoneMatch]) headers['If-None-Match'] = UTF8ToString(ifNoneMatch);
    if (HEAPU8[ifModifiedSince]) headers['If-Modified-Since'] = UTF8ToString(ifModifiedSince);
    const push = (event) => {
      if (state.transfers.get(id) === controller) state.queue.push(event);
    };
    const run = async () => {
      const response = await fetch(url, {
        signal: controller.signal, headers: headers, cache: 'no-store', credentials: 'omit', redirect: 'follow',
      });
      const length = response.headers.get('Content-Length');
      push({id: id, kind: 'headers', status: response.status, reason: response.statusText || '',
            length: length === null || isNaN(Number(length)) ? -1 : Number(length),
            etag: response.headers.get('ETag') || '', lastModified: response.headers.get('Last-Modified') || ''});
      if (response.body) {
        const reader = response.body.getReader();
        for (;;) {
          const part = await reader.read();
          if (part.done) break;
          push({id: id, kind: 'chunk', bytes: part.value});
        }
      }
      push({id: id, kind: 'end', error: ''});
    };
    run().catch((error) => push({id: id, kind: 'end', error: String((error && error.message) || error)}));
  },
  sheetlens_fetch_cancel__deps: ['$sheetlensFetch', '$sheetlensHooks'],
  sheetlens_fetch_cancel: function(id) {
    const state = sheetlensFetch;
    const controller = state.transfers.get(id);
    state.transfers.delete(id);
    if (controller) controller.abort();
    state.queue = state.queue.filter((event) => event.id !== id);
    sheetlensHooks('downloads').active = state.transfers.size;
  },
  sheetlens_fetch_drain__deps: ['$sheetlensFetch', '$sheetlensString', '$sheetlensHooks'],
  sheetlens_fetch_drain: function() {
    const state = sheetlensFetch;
    const events = state.queue;
    state.queue = [];
    for (const event of events) {
      if (event.kind === 'headers') {
        _sheetlens_fetch_on_headers(event.id, event.status, event.length, sheetlensString(event.reason),
                                    sheetlensString(event.etag), sheetlensString(event.lastModified));
      } else if (event.kind === 'chunk') {
        const memory = _sheetlens_web_alloc(event.bytes.length);
        HEAPU8.set(event.bytes, memory);
        _sheetlens_fetch_on_chunk(event.id, memory, event.bytes.length);
      } else {
        state.transfers.delete(event.id);
        _sheetlens_fetch_on_end(event.id, sheetlensString(event.error));
      }
    }
    sheetlensHooks('downloads').active = state.transfers.size;
  },
});
