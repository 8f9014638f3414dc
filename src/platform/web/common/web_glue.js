// What the services' glue shares: strings handed to C++ on its heap (C++ frees them).
mergeInto(LibraryManager.library, {
  $sheetlensString: function(text) {
    const size = lengthBytesUTF8(text) + 1;
    const memory = _sheetlens_web_alloc(size);
    stringToUTF8(text, memory, size);
    return memory;
  },
  // The hooks a browser test polls: one object per service on window.sheetlensServices.
  $sheetlensHooks: function(service) {
    const root = globalThis.sheetlensServices || (globalThis.sheetlensServices = {});
    return root[service] || (root[service] = {});
  },
});
