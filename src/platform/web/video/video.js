// Cached videos played by hidden video elements; new frames drawn on a 2D canvas into the heap.
mergeInto(LibraryManager.library, {
  // Emscripten writes a library object out as its literal text, which turns a Map into {}: made at start-up.
  $sheetlensVideo: {next: 1, players: null, tapped: false, watching: false},
  $sheetlensVideo__postset: 'sheetlensVideo.players = new Map();',
  $sheetlensVideoTap__deps: ['$sheetlensVideo'],
  $sheetlensVideoTap: function() {
    const state = sheetlensVideo;
    if (state.watching || typeof addEventListener !== 'function') return;
    state.watching = true;
    // The browsers let a page play sound only after a tap: until then videos play muted.
    const unmute = () => {
      state.tapped = true;
      state.players.forEach((player) => { player.video.muted = false; player.video.volume = player.volume; });
    };
    ['pointerdown', 'touchend', 'keydown'].forEach((name) => addEventListener(name, unmute, {capture: true, once: true}));
  },
  sheetlens_video_load__deps: ['$FS', '$sheetlensVideo', '$sheetlensVideoTap', '$sheetlensHooks'],
  sheetlens_video_load: function(pathText, loop, volume) {
    if (typeof document === 'undefined') return 0;
    let bytes;
    try {
      bytes = FS.readFile(UTF8ToString(pathText));
    } catch (e) {
      return 0;
    }
    sheetlensVideoTap();
    const state = sheetlensVideo;
    const id = state.next++;
    const video = document.createElement('video');
    const player = {video: video, url: URL.createObjectURL(new Blob([bytes])), state: 0, why: '', frames: 0,
                    drawn: -1, lastTime: -1, volume: volume, canvas: null, context: null};
    video.setAttribute('playsinline', '');
    video.playsInline = true;
    video.muted = !state.tapped;
    video.volume = volume;
    video.loop = !!loop;
    video.preload = 'auto';
    video.style.display = 'none';
    video.addEventListener('loadeddata', () => { if (player.state === 0) player.state = 1; });
    video.addEventListener('error', () => {
      const error = video.error;
      const names = ['', 'aborted', 'a network error', 'a decoding error', 'a format the browser does not play'];
      player.state = 2;
      player.why = 'the browser cannot play this video (' + (error ? names[error.code] || error.message : 'no reason') + ')';
    });
    const count = () => {
      player.frames += 1;
      if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(count);
    };
    if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(count);
    video.src = player.url;
    document.body.appendChild(video);
    state.players.set(id, player);
    const hooks = sheetlensHooks('video');
    hooks.loaded = (hooks.loaded || 0) + 1;
    return id;
  },
  sheetlens_video_unload__deps: ['$sheetlensVideo'],
  sheetlens_video_unload: function(id) {
    const player = sheetlensVideo.players.get(id);
    sheetlensVideo.players.delete(id);
    if (!player) return;
    player.video.pause();
    player.video.removeAttribute('src');
    player.video.load();
    player.video.remove();
    URL.revokeObjectURL(player.url);
  },
  sheetlens_video_play__deps: ['$sheetlensVideo', '$sheetlensHooks'],
  sheetlens_video_play: function(id) {
    const player = sheetlensVideo.players.get(id);
    if (!player) return;
    player.video.play().catch((error) => {
      sheetlensHooks('video').playError = String((error && error.name) || error);
    });
  },
  sheetlens_video_stop__deps: ['$sheetlensVideo'],
  sheetlens_video_stop: function(id) {
    const player = sheetlensVideo.players.get(id);
    if (!player) return;
    player.video.pause();
    player.video.currentTime = 0;
  },
  sheetlens_video_state__deps: ['$sheetlensVideo', '$sheetlensString'],
  sheetlens_video_state: function(id, width, height, why) {
    const player = sheetlensVideo.players.get(id);
    if (!player) return 0;
    if (player.state === 2) {
      HEAP32[why >> 2] = sheetlensString(player.why);
    } else if (player.state === 1) {
      HEAP32[width >> 2] = player.video.videoWidth;
      HEAP32[height >> 2] = player.video.videoHeight;
    }
    return player.state;
  },
  sheetlens_video_take_frame__deps: ['$sheetlensVideo', '$sheetlensHooks'],
  sheetlens_video_take_frame: function(id, pixels, width, height) {
    const player = sheetlensVideo.players.get(id);
    if (!player || player.state !== 1) return 0;
    const video = player.video;
    // A new frame: counted by requestVideoFrameCallback where the browser has it, else the clock moved.
    const fresh = video.requestVideoFrameCallback ? player.frames !== player.drawn
                                                  : video.currentTime !== player.lastTime;
    if (!fresh && player.drawn >= 0) return 0;
    if (video.videoWidth !== width || video.videoHeight !== height) return 0;
    if (!player.canvas || player.canvas.width !== width || player.canvas.height !== height) {
      player.canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(width, height)
                                                             : document.createElement('canvas');
      player.canvas.width = width;
      player.canvas.height = height;
      player.context = player.canvas.getContext('2d', {willReadFrequently: true});
    }
    player.context.drawImage(video, 0, 0, width, height);
    HEAPU8.set(player.context.getImageData(0, 0, width, height).data, pixels);
    player.drawn = player.frames;
    player.lastTime = video.currentTime;
    const hooks = sheetlensHooks('video');
    hooks.frames = (hooks.frames || 0) + 1;
    return 1;
  },
});
