// navigator.onLine, kept up to date by the online and offline events.
mergeInto(LibraryManager.library, {
  $sheetlensOnline: {watching: false, online: true},
  sheetlens_network_watch__deps: ['$sheetlensOnline', '$sheetlensHooks'],
  sheetlens_network_watch: function() {
    const state = sheetlensOnline;
    const hooks = sheetlensHooks('network');
    const update = (online) => {
      state.online = online;
      hooks.online = online;
    };
    update(typeof navigator === 'undefined' || navigator.onLine !== false);
    if (!state.watching && typeof addEventListener === 'function') {
      state.watching = true;
      addEventListener('online', () => update(true));
      addEventListener('offline', () => update(false));
    }
  },
  sheetlens_network_online__deps: ['$sheetlensOnline'],
  sheetlens_network_online: function() {
    return sheetlensOnline.online ? 1 : 0;
  },
});
