// IDBFS at the data directory: the load before the session, the copies back, the page-hide notice.
mergeInto(LibraryManager.library, {
  sheetlens_storage_mount__deps: ['$FS', '$IDBFS', '$sheetlensString', '$sheetlensHooks'],
  sheetlens_storage_mount: function(directory) {
    const path = UTF8ToString(directory);
    const hooks = sheetlensHooks('storage');
    hooks.directory = path;
    hooks.syncs = 0;
    const report = (error) => {
      hooks.mounted = true;
      hooks.lastError = error;
      _sheetlens_storage_mounted(error ? sheetlensString(error) : 0);
    };
    try {
      FS.mkdirTree(path);
    } catch (e) {
      // It exists already.
    }
    const hidden = () => _sheetlens_storage_page_hidden();
    addEventListener('pagehide', hidden);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') hidden();
    });
    if (typeof indexedDB === 'undefined') {
      report('this browser keeps no IndexedDB');
      return;
    }
    try {
      FS.mount(IDBFS, {}, path);
    } catch (e) {
      report('cannot mount the stored files: ' + e);
      return;
    }
    FS.syncfs(true, (error) => report(error ? 'cannot load the stored files: ' + (error.message || error) : ''));
  },
  sheetlens_storage_sync__deps: ['$FS', '$sheetlensString', '$sheetlensHooks'],
  sheetlens_storage_sync: function() {
    const hooks = sheetlensHooks('storage');
    hooks.syncing = true;
    FS.syncfs(false, (error) => {
      hooks.syncing = false;
      hooks.syncs += 1;
      hooks.lastError = error ? String(error.message || error) : '';
      _sheetlens_storage_synced(error ? sheetlensString(hooks.lastError) : 0);
    });
  },
});
