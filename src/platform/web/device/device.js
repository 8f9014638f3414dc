// The page's device services: user agent, permissions, Wake Lock, orientation lock, new tabs.
mergeInto(LibraryManager.library, {
  $sheetlensDevice: {permissions: ['granted', 'granted'], watched: false, awake: false, lock: null},
  $sheetlensDeviceWatch__deps: ['$sheetlensDevice', '$sheetlensHooks', '$sheetlensWakeLock'],
  $sheetlensDeviceWatch: function() {
    const state = sheetlensDevice;
    if (state.watched) return;
    state.watched = true;
    const hooks = sheetlensHooks('device');
    hooks.permissions = {camera: 'granted', microphone: 'granted'};
    if (typeof navigator !== 'undefined' && navigator.permissions && navigator.permissions.query) {
      ['camera', 'microphone'].forEach((name, index) => {
        navigator.permissions.query({name: name}).then((status) => {
          const update = () => {
            state.permissions[index] = status.state;
            hooks.permissions[name] = status.state;
          };
          update();
          status.onchange = update;
        }).catch(() => {});
      });
    }
    if (typeof document !== 'undefined') {
      // The browser drops a wake lock when the page is hidden: take it again on return.
      document.addEventListener('visibilitychange', () => {
        if (state.awake && document.visibilityState === 'visible') sheetlensWakeLock();
      });
    }
  },
  $sheetlensWakeLock__deps: ['$sheetlensDevice', '$sheetlensHooks'],
  $sheetlensWakeLock: function() {
    const state = sheetlensDevice;
    const hooks = sheetlensHooks('device');
    if (state.lock || typeof navigator === 'undefined' || !navigator.wakeLock) return;
    navigator.wakeLock.request('screen').then((lock) => {
      if (!state.awake) {
        lock.release().catch(() => {});
        return;
      }
      state.lock = lock;
      hooks.wakeLock = true;
      lock.addEventListener('release', () => {
        if (state.lock === lock) state.lock = null;
        hooks.wakeLock = false;
      });
    }).catch((error) => {
      hooks.wakeLockError = String((error && error.message) || error);
    });
  },
  sheetlens_device_kind: function() {
    const agent = typeof navigator !== 'undefined' ? navigator.userAgent || '' : '';
    if (/Android/i.test(agent)) return 1;
    if (/iPhone|iPad|iPod/i.test(agent)) return 2;
    return 0;
  },
  sheetlens_device_permission__deps: ['$sheetlensDevice', '$sheetlensDeviceWatch'],
  sheetlens_device_permission: function(which) {
    sheetlensDeviceWatch();
    const answer = sheetlensDevice.permissions[which];
    return answer === 'denied' ? 2 : answer === 'prompt' ? 1 : 0;
  },
  sheetlens_device_keep_awake__deps: ['$sheetlensDevice', '$sheetlensDeviceWatch', '$sheetlensHooks', '$sheetlensWakeLock'],
  sheetlens_device_keep_awake: function(on) {
    sheetlensDeviceWatch();
    const state = sheetlensDevice;
    const hooks = sheetlensHooks('device');
    state.awake = !!on;
    if (!on) {
      if (state.lock) state.lock.release().catch(() => {});
      state.lock = null;
      hooks.wakeLock = false;
      return;
    }
    sheetlensWakeLock();
  },
  sheetlens_device_lock_orientation__deps: ['$sheetlensHooks'],
  sheetlens_device_lock_orientation: function(orientation) {
    const hooks = sheetlensHooks('device');
    const names = ['portrait-primary', 'portrait-secondary', 'landscape-primary', 'landscape-secondary', 'any'];
    hooks.orientationLock = names[orientation];
    const screenOrientation = typeof screen !== 'undefined' ? screen.orientation : null;
    if (!screenOrientation || !screenOrientation.lock) return;
    // Most browsers lock only in full screen on phones: a refusal leaves rotation as it is.
    const done = orientation === 4 ? Promise.resolve(screenOrientation.unlock())
                                   : screenOrientation.lock(names[orientation]);
    Promise.resolve(done).then(() => { hooks.orientationLocked = orientation !== 4; })
        .catch((error) => { hooks.orientationLocked = false; hooks.orientationError = String(error && error.name); });
  },
  sheetlens_device_orientation: function() {
    const screenOrientation = typeof screen !== 'undefined' ? screen.orientation : null;
    const type = screenOrientation ? screenOrientation.type : '';
    return ['portrait-primary', 'portrait-secondary', 'landscape-primary', 'landscape-secondary'].indexOf(type);
  },
  sheetlens_device_user_agent__deps: ['$sheetlensString'],
  sheetlens_device_user_agent: function() {
    return sheetlensString(typeof navigator !== 'undefined' ? navigator.userAgent || 'a browser' : 'a browser');
  },
  sheetlens_device_memory_megabytes: function() {
    // navigator.deviceMemory is rounded GB, and only in some browsers.
    const gigabytes = typeof navigator !== 'undefined' && navigator.deviceMemory ? navigator.deviceMemory : 0;
    return Math.round(gigabytes * 1024);
  },
  sheetlens_open_link__deps: ['$sheetlensHooks'],
  sheetlens_open_link: function(url) {
    const link = UTF8ToString(url);
    const hooks = sheetlensHooks('links');
    hooks.opened = hooks.opened || [];
    if (typeof window === 'undefined' || !window.open) return 0;
    const tab = window.open(link, '_blank');
    if (!tab) {
      hooks.blocked = (hooks.blocked || 0) + 1;
      return 0;
    }
    // The new page gets no handle on this one.
    tab.opener = null;
    hooks.opened.push(link);
    return 1;
  },
});
