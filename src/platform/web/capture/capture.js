// The browser side of capture: files offered to the Web Share API or as downloads, recordings of a
// canvas stream (plus the microphone through an audio graph) by MediaRecorder, and the microphone.
mergeInto(LibraryManager.library, {
  $sheetlensCapture: {
    recorders: {}, nextRecorder: 1, audio: null,
    microphone: {devices: [], watching: false, stream: null, source: null, generation: 0, error: '', failure: ''},
  },

  // One AudioContext for every recording: the microphone's source and each recording's destination.
  $sheetlensCaptureAudio__deps: ['$sheetlensCapture'],
  $sheetlensCaptureAudio: function() {
    const state = sheetlensCapture;
    if (!state.audio) {
      const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Context) {
        return null;
      }
      state.audio = new Context({sampleRate: 44100});
    }
    if (state.audio.state === 'suspended') {
      state.audio.resume().catch(() => {});
    }
    return state.audio;
  },

  $sheetlensDownload: function(file) {
    const url = URL.createObjectURL(file);
    const link = document.createElement('a');
    link.href = url;
    link.download = file.name;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  },

  // Offers the file at `path` under `name`: to the share sheet when `share` is set and the browser takes
  // files there, else as a download. 0 when there is no such file. Runs on the page's thread, where the
  // file system and the DOM are.
  sheetlens_capture_offer__proxy: 'sync',
  sheetlens_capture_offer__deps: ['$FS', '$sheetlensHooks', '$sheetlensDownload'],
  sheetlens_capture_offer: function(path, name, type, share) {
    let data;
    try {
      data = FS.readFile(UTF8ToString(path));
    } catch (error) {
      return 0;
    }
    const file = new File([data], UTF8ToString(name), {type: UTF8ToString(type)});
    // Outside a page (the services' tests under Node) the offer is only recorded.
    let via = typeof document !== 'undefined' ? 'download' : 'none';
    if (share && typeof navigator !== 'undefined' && navigator.canShare && navigator.share) {
      try {
        via = navigator.canShare({files: [file]}) ? 'share' : via;
      } catch (error) {
      }
    }
    const hooks = sheetlensHooks('capture');
    (hooks.offers || (hooks.offers = [])).push({name: file.name, type: file.type, via, size: data.length, file});
    if (via === 'share') {
      // A refusal (no user gesture left, a failed share) still leaves the user the file; a cancel does not.
      navigator.share({files: [file]}).catch((error) => {
        if (!error || error.name !== 'AbortError') {
          sheetlensDownload(file);
        }
      });
    } else if (via === 'download') {
      sheetlensDownload(file);
    }
    return 1;
  },

  // The container MediaRecorder takes for a recording: MP4 (H.264/AAC) where the browser records it,
  // else WebM; empty without MediaRecorder.
  sheetlens_recorder_type__deps: ['$sheetlensString'],
  sheetlens_recorder_type: function(audio) {
    const Recorder = globalThis.MediaRecorder;
    const candidates = audio ?
        ['video/mp4;codecs=avc1.42E01E,mp4a.40.2', 'video/mp4;codecs=avc1,mp4a.40.2', 'video/mp4',
         'video/webm;codecs=vp8,opus', 'video/webm'] :
        ['video/mp4;codecs=avc1.42E01E', 'video/mp4;codecs=avc1', 'video/mp4', 'video/webm;codecs=vp8',
         'video/webm'];
    const type = Recorder ? candidates.find((candidate) => Recorder.isTypeSupported(candidate)) : undefined;
    return sheetlensString(type || '');
  },

  // A recording of a canvas of the given size fed by sheetlens_recorder_frame; with `audio`, the
  // microphone's sound (once it arrives; silence until then). 0 when the browser cannot record.
  sheetlens_recorder_open__deps: ['$sheetlensCapture', '$sheetlensCaptureAudio', '$sheetlensHooks'],
  sheetlens_recorder_open: function(width, height, frameRate, videoBitrate, audio, type) {
    const state = sheetlensCapture;
    const mimeType = UTF8ToString(type);
    try {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d', {alpha: false});
      context.fillStyle = '#000';
      context.fillRect(0, 0, width, height);
      const stream = canvas.captureStream(frameRate);
      let destination = null;
      if (audio) {
        const graph = sheetlensCaptureAudio();
        if (graph) {
          destination = graph.createMediaStreamDestination();
          destination.channelCount = 1;
          stream.addTrack(destination.stream.getAudioTracks()[0]);
          if (state.microphone.source) {
            state.microphone.source.connect(destination);
          }
        }
      }
      const recorder = new MediaRecorder(stream, {mimeType, videoBitsPerSecond: videoBitrate || undefined,
                                                  audioBitsPerSecond: 128000});
      const id = state.nextRecorder++;
      const entry = {canvas, context, stream, destination, recorder, chunks: [], status: 0, error: '',
                     scratch: null, frames: 0};
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) {
          entry.chunks.push(event.data);
        }
      };
      recorder.onerror = (event) => {
        entry.error = (event.error && (event.error.message || event.error.name)) || 'the recorder failed';
      };
      // Chunks every second, so that a long recording does not sit in one growing buffer of the encoder.
      recorder.start(1000);
      state.recorders[id] = entry;
      entry.hooks = {type: mimeType, width, height, audio: !!destination, canvas, frames: 0, drawMs: 0};
      sheetlensHooks('capture').recording = entry.hooks;
      return id;
    } catch (error) {
      sheetlensHooks('capture').recorderError = String(error && error.message || error);
      return 0;
    }
  },

  // An RGBA frame into the recording's canvas, scaled when its size differs.
  sheetlens_recorder_frame__deps: ['$sheetlensCapture'],
  sheetlens_recorder_frame: function(id, pixels, width, height) {
    const entry = sheetlensCapture.recorders[id];
    if (!entry || entry.status !== 0) {
      return;
    }
    const start = performance.now();
    // A copy: ImageData takes no view of the (shared) WebAssembly memory.
    const picture = new ImageData(new Uint8ClampedArray(HEAPU8.subarray(pixels, pixels + width * height * 4)),
                                  width, height);
    if (width === entry.canvas.width && height === entry.canvas.height) {
      entry.context.putImageData(picture, 0, 0);
    } else {
      if (!entry.scratch || entry.scratch.width !== width || entry.scratch.height !== height) {
        entry.scratch = document.createElement('canvas');
        entry.scratch.width = width;
        entry.scratch.height = height;
      }
      entry.scratch.getContext('2d').putImageData(picture, 0, 0);
      entry.context.drawImage(entry.scratch, 0, 0, entry.canvas.width, entry.canvas.height);
    }
    entry.frames++;
    // What the canvas costs the main loop, for the benchmark.
    entry.hooks.frames = entry.frames;
    entry.hooks.drawMs = (entry.hooks.drawMs || 0) + (performance.now() - start);
  },

  // Stops the recording and writes its file at `path` (through a ".part" beside it, so that a cut-off
  // write never carries the recording's name); sheetlens_recorder_status tells when it is done.
  sheetlens_recorder_close__deps: ['$sheetlensCapture', '$FS', '$sheetlensHooks'],
  sheetlens_recorder_close: function(id, path) {
    const entry = sheetlensCapture.recorders[id];
    if (!entry || entry.status !== 0) {
      return;
    }
    const target = UTF8ToString(path);
    entry.status = 1;
    const finish = async () => {
      try {
        if (entry.error) {
          throw new Error(entry.error);
        }
        const blob = new Blob(entry.chunks, {type: entry.recorder.mimeType});
        const data = new Uint8Array(await blob.arrayBuffer());
        if (data.length === 0) {
          throw new Error('the browser recorded nothing');
        }
        FS.writeFile(target + '.part', data);
        FS.rename(target + '.part', target);
        entry.status = 2;
        sheetlensHooks('capture').recorded = {path: target, size: data.length, frames: entry.frames};
      } catch (error) {
        try {
          FS.unlink(target + '.part');
        } catch (ignored) {
        }
        entry.error = String(error && error.message || error);
        entry.status = 3;
      }
      entry.stream.getTracks().forEach((track) => track.stop());
      if (entry.destination) {
        entry.destination.disconnect();
      }
      entry.chunks = [];
    };
    entry.recorder.onstop = () => { finish(); };
    try {
      entry.recorder.stop();
    } catch (error) {
      finish();
    }
  },

  // 0 recording, 1 finishing, 2 written, 3 failed (the reason then in the allocated `error`).
  sheetlens_recorder_status__deps: ['$sheetlensCapture', '$sheetlensString'],
  sheetlens_recorder_status: function(id, error) {
    const entry = sheetlensCapture.recorders[id];
    if (!entry) {
      return 3;
    }
    const status = entry.status;
    if (status === 3) {
      HEAPU32[error >> 2] = sheetlensString(entry.error);
    }
    return status;
  },

  // Forgets a recording: its canvas and stream go; a running one is stopped without a file.
  sheetlens_recorder_drop__deps: ['$sheetlensCapture'],
  sheetlens_recorder_drop: function(id) {
    const entry = sheetlensCapture.recorders[id];
    if (!entry) {
      return;
    }
    delete sheetlensCapture.recorders[id];
    if (entry.status === 0) {
      entry.status = 3;
      entry.recorder.onstop = null;
      try {
        entry.recorder.stop();
      } catch (error) {
      }
      entry.stream.getTracks().forEach((track) => track.stop());
    }
  },

  // The microphones navigator.mediaDevices lists, kept up to date by its devicechange event.
  sheetlens_microphone_watch__deps: ['$sheetlensCapture'],
  sheetlens_microphone_watch: function() {
    const microphone = sheetlensCapture.microphone;
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media || !media.enumerateDevices || microphone.watching) {
      return;
    }
    microphone.watching = true;
    const update = () => media.enumerateDevices().then((devices) => {
      const inputs = devices.filter((device) => device.kind === 'audioinput');
      // Without the user's permission the labels are empty: numbered names stand in.
      microphone.devices = inputs.map((device, index) => ({name: device.label || ('Microphone ' + (index + 1)),
                                                             id: device.deviceId}));
    }).catch(() => { microphone.devices = []; });
    update();
    if (media.addEventListener) {
      media.addEventListener('devicechange', update);
    }
  },

  sheetlens_microphone_devices__deps: ['$sheetlensCapture', '$sheetlensString'],
  sheetlens_microphone_devices: function() {
    return sheetlensString(sheetlensCapture.microphone.devices.map((device) => device.name).join('\n'));
  },

  // Opens the named microphone; its sound reaches every recording that takes sound. 0 for an unknown name.
  sheetlens_microphone_start__deps: ['$sheetlensCapture', '$sheetlensCaptureAudio', '$sheetlensHooks'],
  sheetlens_microphone_start: function(name) {
    const state = sheetlensCapture;
    const microphone = state.microphone;
    const wanted = UTF8ToString(name);
    const device = microphone.devices.find((entry) => entry.name === wanted);
    if (!device || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      return 0;
    }
    const generation = ++microphone.generation;
    const hooks = sheetlensHooks('capture');
    hooks.microphone = 'opening';
    const audio = device.id ? {deviceId: {exact: device.id}, channelCount: 1} : {channelCount: 1};
    navigator.mediaDevices.getUserMedia({audio}).then((stream) => {
      if (generation !== microphone.generation) {
        stream.getTracks().forEach((track) => track.stop());
        return;
      }
      const graph = sheetlensCaptureAudio();
      microphone.stream = stream;
      microphone.source = graph ? graph.createMediaStreamSource(stream) : null;
      for (const entry of Object.values(state.recorders)) {
        if (entry.destination && entry.status === 0 && microphone.source) {
          microphone.source.connect(entry.destination);
        }
      }
      hooks.microphone = 'open';
    }).catch((error) => {
      if (generation === microphone.generation) {
        microphone.error = String(error && error.message || error);
        microphone.failure = wanted + ': ' + microphone.error;
        hooks.microphone = 'failed: ' + microphone.error;
      }
    });
    return 1;
  },

  // Why the latest capture could not open ("<device>: <reason>"), once; empty when it did or still may.
  sheetlens_microphone_take_failure__deps: ['$sheetlensCapture', '$sheetlensString'],
  sheetlens_microphone_take_failure: function() {
    const microphone = sheetlensCapture.microphone;
    const failure = microphone.failure;
    microphone.failure = '';
    // Asked every frame: nothing allocated while there is nothing to tell.
    return failure ? sheetlensString(failure) : 0;
  },

  sheetlens_microphone_stop__deps: ['$sheetlensCapture', '$sheetlensHooks'],
  sheetlens_microphone_stop: function() {
    const microphone = sheetlensCapture.microphone;
    ++microphone.generation;
    if (microphone.source) {
      microphone.source.disconnect();
      microphone.source = null;
    }
    if (microphone.stream) {
      microphone.stream.getTracks().forEach((track) => track.stop());
      microphone.stream = null;
    }
    sheetlensHooks('capture').microphone = 'closed';
  },
});
