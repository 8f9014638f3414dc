// getUserMedia into a hidden video element; frames drawn on a 2D canvas and copied into the heap.
mergeInto(LibraryManager.library, {
  // Emscripten writes a library object out as its literal text, which turns a Map into {}: made at start-up.
  $sheetlensCamera: {next: 1, open: null},
  $sheetlensCamera__postset: 'sheetlensCamera.open = new Map();',
  sheetlens_camera_open__deps: ['$sheetlensCamera', '$sheetlensHooks'],
  sheetlens_camera_open: function(width, height) {
    const hooks = sheetlensHooks('camera');
    if (typeof navigator === 'undefined' || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia ||
        typeof document === 'undefined') {
      hooks.state = 'unavailable';
      return 0;
    }
    const id = sheetlensCamera.next++;
    const camera = {state: 0, why: '', stream: null, video: document.createElement('video'), canvas: null, context: null};
    sheetlensCamera.open.set(id, camera);
    camera.video.setAttribute('playsinline', '');
    camera.video.muted = true;
    camera.video.autoplay = true;
    camera.video.style.display = 'none';
    hooks.state = 'waiting';
    hooks.frames = 0;
    const refuse = (why) => {
      camera.state = 2;
      camera.why = why;
      hooks.state = 'refused';
      hooks.error = why;
    };
    navigator.mediaDevices.getUserMedia({
      audio: false,
      video: {facingMode: {ideal: 'environment'}, width: {ideal: width}, height: {ideal: height}},
    }).then((stream) => {
      if (!sheetlensCamera.open.has(id)) {
        stream.getTracks().forEach((track) => track.stop());
        return;
      }
      camera.stream = stream;
      camera.video.srcObject = stream;
      document.body.appendChild(camera.video);
      return camera.video.play().then(() => {
        camera.state = 1;
        hooks.state = 'live';
        hooks.width = camera.video.videoWidth;
        hooks.height = camera.video.videoHeight;
      });
    }).catch((error) => {
      const name = error && error.name;
      if (name === 'NotAllowedError' || name === 'SecurityError') refuse('permission denied');
      else if (name === 'NotFoundError' || name === 'OverconstrainedError') refuse('no camera found');
      else if (name === 'NotReadableError') refuse('the camera is in use or failed');
      else refuse(String((error && error.message) || error));
    });
    return id;
  },
  sheetlens_camera_close__deps: ['$sheetlensCamera', '$sheetlensHooks'],
  sheetlens_camera_close: function(id) {
    const camera = sheetlensCamera.open.get(id);
    sheetlensCamera.open.delete(id);
    if (!camera) return;
    if (camera.stream) camera.stream.getTracks().forEach((track) => track.stop());
    camera.video.srcObject = null;
    camera.video.remove();
    sheetlensHooks('camera').state = 'closed';
  },
  sheetlens_camera_state__deps: ['$sheetlensCamera', '$sheetlensString'],
  sheetlens_camera_state: function(id, width, height, why) {
    const camera = sheetlensCamera.open.get(id);
    if (!camera) return 0;
    if (camera.state === 2) {
      HEAP32[why >> 2] = sheetlensString(camera.why);
    } else if (camera.state === 1) {
      HEAP32[width >> 2] = camera.video.videoWidth;
      HEAP32[height >> 2] = camera.video.videoHeight;
    }
    return camera.state;
  },
  sheetlens_camera_copy__deps: ['$sheetlensCamera', '$sheetlensHooks'],
  sheetlens_camera_copy: function(id, pixels, width, height) {
    const camera = sheetlensCamera.open.get(id);
    if (!camera || camera.state !== 1) return 0;
    if (!camera.canvas || camera.canvas.width !== width || camera.canvas.height !== height) {
      camera.canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(width, height)
                                                             : document.createElement('canvas');
      camera.canvas.width = width;
      camera.canvas.height = height;
      camera.context = camera.canvas.getContext('2d', {willReadFrequently: true});
    }
    camera.context.drawImage(camera.video, 0, 0, width, height);
    const data = camera.context.getImageData(0, 0, width, height).data;
    HEAPU8.set(data, pixels);
    const hooks = sheetlensHooks('camera');
    hooks.frames = (hooks.frames || 0) + 1;
    return 1;
  },
});
