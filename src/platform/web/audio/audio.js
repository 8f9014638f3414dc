// Web Audio: clips decoded by the page's AudioContext, one buffer source and gain node per play.
mergeInto(LibraryManager.library, {
  // Emscripten writes a library object out as its literal text, which turns a Map into {}: made at start-up.
  $sheetlensAudio: {context: null, next: 1, clips: null, sources: null},
  $sheetlensAudio__postset: 'sheetlensAudio.clips = new Map(); sheetlensAudio.sources = new Map();',
  $sheetlensAudioContext__deps: ['$sheetlensAudio', '$sheetlensHooks'],
  $sheetlensAudioContext: function() {
    const state = sheetlensAudio;
    if (state.context) return state.context;
    const Context = typeof AudioContext === 'function' ? AudioContext
                  : (typeof webkitAudioContext === 'function' ? webkitAudioContext : null);
    if (!Context) return null;
    state.context = new Context();
    const hooks = sheetlensHooks('audio');
    hooks.state = state.context.state;
    state.context.onstatechange = () => { hooks.state = state.context.state; };
    // The browsers start a page's sound only after the user has touched it.
    const resume = () => { if (state.context.state === 'suspended') state.context.resume().catch(() => {}); };
    ['pointerdown', 'touchend', 'keydown'].forEach((name) => addEventListener(name, resume, {capture: true}));
    return state.context;
  },
  $sheetlensAudioStart__deps: ['$sheetlensAudio', '$sheetlensHooks'],
  $sheetlensAudioStart: function(source) {
    const state = sheetlensAudio;
    const clip = state.clips.get(source.clip);
    if (!clip || !clip.buffer || !source.wanted) return;
    const node = state.context.createBufferSource();
    node.buffer = clip.buffer;
    node.loop = source.loop;
    node.connect(source.gain);
    node.onended = () => {
      if (source.node === node) {
        source.node = null;
        source.wanted = false;
      }
    };
    source.node = node;
    node.start(0);
    const hooks = sheetlensHooks('audio');
    hooks.plays = (hooks.plays || 0) + 1;
  },
  sheetlens_audio_decode__deps: ['$sheetlensAudio', '$sheetlensAudioContext', '$sheetlensAudioStart', '$sheetlensHooks'],
  sheetlens_audio_decode: function(bytes, size) {
    const context = sheetlensAudioContext();
    if (!context) return 0;
    const state = sheetlensAudio;
    const id = state.next++;
    const clip = {buffer: null, failed: false};
    state.clips.set(id, clip);
    const copy = HEAPU8.slice(bytes, bytes + size).buffer;
    const hooks = sheetlensHooks('audio');
    context.decodeAudioData(copy).then((buffer) => {
      if (state.clips.get(id) !== clip) return;
      clip.buffer = buffer;
      hooks.decoded = (hooks.decoded || 0) + 1;
      state.sources.forEach((source) => {
        if (source.clip === id && source.wanted && !source.node) sheetlensAudioStart(source);
      });
    }).catch((error) => {
      clip.failed = true;
      hooks.decodeErrors = (hooks.decodeErrors || 0) + 1;
      console.error('Audio could not be decoded by the browser: ' + ((error && error.message) || error));
      state.sources.forEach((source) => { if (source.clip === id) source.wanted = false; });
    });
    return id;
  },
  sheetlens_audio_forget_clip__deps: ['$sheetlensAudio'],
  sheetlens_audio_forget_clip: function(id) {
    sheetlensAudio.clips.delete(id);
  },
  sheetlens_audio_clip_length__deps: ['$sheetlensAudio'],
  sheetlens_audio_clip_length: function(id) {
    const clip = sheetlensAudio.clips.get(id);
    return clip && clip.buffer ? clip.buffer.duration : 0;
  },
  sheetlens_audio_create_source__deps: ['$sheetlensAudio'],
  sheetlens_audio_create_source: function() {
    const state = sheetlensAudio;
    const id = state.next++;
    state.sources.set(id, {clip: 0, node: null, gain: null, wanted: false, loop: false, volume: 1});
    return id;
  },
  sheetlens_audio_destroy_source__deps: ['$sheetlensAudio', 'sheetlens_audio_stop'],
  sheetlens_audio_destroy_source: function(id) {
    _sheetlens_audio_stop(id);
    sheetlensAudio.sources.delete(id);
  },
  sheetlens_audio_play__deps: ['$sheetlensAudio', '$sheetlensAudioContext', '$sheetlensAudioStart', 'sheetlens_audio_stop'],
  sheetlens_audio_play: function(id, clip, volume, loop) {
    const source = sheetlensAudio.sources.get(id);
    const context = sheetlensAudioContext();
    if (!source || !context) return;
    _sheetlens_audio_stop(id);
    if (!source.gain) {
      source.gain = context.createGain();
      source.gain.connect(context.destination);
    }
    source.gain.gain.value = volume;
    source.clip = clip;
    source.loop = !!loop;
    const known = sheetlensAudio.clips.get(clip);
    source.wanted = !!known && !known.failed;
    sheetlensAudioStart(source);
  },
  sheetlens_audio_stop__deps: ['$sheetlensAudio'],
  sheetlens_audio_stop: function(id) {
    const source = sheetlensAudio.sources.get(id);
    if (!source) return;
    source.wanted = false;
    if (source.node) {
      const node = source.node;
      source.node = null;
      try { node.stop(); } catch (e) { /* not started */ }
      node.disconnect();
    }
  },
  sheetlens_audio_set__deps: ['$sheetlensAudio'],
  sheetlens_audio_set: function(id, volume, loop) {
    const source = sheetlensAudio.sources.get(id);
    if (!source) return;
    source.volume = volume;
    source.loop = !!loop;
    if (source.gain) source.gain.gain.value = volume;
    if (source.node) source.node.loop = !!loop;
  },
  sheetlens_audio_playing__deps: ['$sheetlensAudio'],
  sheetlens_audio_playing: function(id) {
    const source = sheetlensAudio.sources.get(id);
    return source && source.wanted ? 1 : 0;
  },
});
