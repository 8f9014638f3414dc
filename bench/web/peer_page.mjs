// The open web image tracker (npm mind-ar, a benchmark peer: used through its own API, never copied) on
// the same clip and markers as our tracker's Clip row: its own compiler makes the markers' data in the
// page, then every frame of the clip is drawn into a canvas and given to its controller, as its video
// loop does (detect and match while nothing is tracked, then track; one marker at a time, as ours
// tracks on these clips), without that loop's waiting for the next animation frame or its warm-up of
// a few tracked frames before it shows a marker. Reported like the Clip row: the median run's ms per
// frame; frames showing a marker, those in which it had a pose of that marker, those with a pose of a
// marker not in view, and the corner error of the marker's corners projected through the pose against
// the clip's known corners. The driver reads window.benchLines once window.benchDone is set.
import { Compiler, Controller } from '/node_modules/mind-ar/dist/mindar-image.prod.js';

const out = document.getElementById('out');
const canvas = document.getElementById('frame');
const context = canvas.getContext('2d', { willReadFrequently: false });
const params = new URLSearchParams(location.search);
const clip = params.get('clip') ?? 'tracking1';
const loops = Number(params.get('loops') ?? '5');
window.benchLines = [];

function report(object) {
  const line = JSON.stringify(object);
  window.benchLines.push(line);
  out.textContent += `${line}\n`;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`${url} did not load`));
    image.src = url;
  });
}

// The pose maps marker pixels (x right, y down) to the camera; the projection is the controller's own.
function projectedCorners(controller, modelViewTransform, width, height) {
  const k = controller.projectionTransform;
  const m = modelViewTransform;
  const corners = [[-0.5, -0.5], [width - 0.5, -0.5], [width - 0.5, height - 0.5], [-0.5, height - 0.5]];
  return corners.map(([x, y]) => {
    const camera = [0, 1, 2].map((row) => m[row][0] * x + m[row][1] * y + m[row][3]);
    const u = k[0][0] * camera[0] + k[0][1] * camera[1] + k[0][2] * camera[2];
    const v = k[1][1] * camera[1] + k[1][2] * camera[2];
    return [u / camera[2], v / camera[2]];
  });
}

function median(values) {
  if (values.length === 0) {
    return NaN;
  }
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function run() {
  const base = `clips/${clip}/`;
  const description = await (await fetch(`${base}clip.json`)).json();
  const gray = new Uint8Array(await (await fetch(`${base}frames.gray`)).arrayBuffer());
  const { width, height } = description;
  const frameBytes = width * height;
  const frames = [];
  for (let f = 0; f < description.frames; ++f) {
    const pixels = new ImageData(width, height);
    for (let i = 0; i < frameBytes; ++i) {
      const level = gray[f * frameBytes + i];
      pixels.data[4 * i] = pixels.data[4 * i + 1] = pixels.data[4 * i + 2] = level;
      pixels.data[4 * i + 3] = 255;
    }
    frames.push(pixels);
  }

  const pictures = [];
  for (const marker of description.markers) {
    pictures.push(await loadImage(`${base}${marker.name}.png`));
  }
  const compileStart = performance.now();
  const compiler = new Compiler();
  await compiler.compileImageTargets(pictures, () => {});
  const data = compiler.exportData();
  const compileMs = performance.now() - compileStart;

  const controller = new Controller({ inputWidth: width, inputHeight: height, maxTrack: 1 });
  const { dimensions } = controller.addImageTargetsFromBuffer(data);
  const every = description.markers.map((marker, index) => index);
  context.putImageData(frames[0], 0, 0);
  controller.dummyRun(canvas);

  const runMs = [];
  let shown = 0;
  let found = 0;
  let wrong = 0;
  const errors = [];
  for (let run = 0; run < loops; ++run) {
    let tracking = false;
    let target = -1;
    let pose = null;
    let elapsed = 0;
    for (let f = 0; f < frames.length; ++f) {
      context.putImageData(frames[f], 0, 0);
      const start = performance.now();
      const input = controller.inputLoader.loadInput(canvas);
      if (!tracking) {
        const matched = await controller._detectAndMatch(input, every);
        if (matched.targetIndex !== -1) {
          tracking = true;
          target = matched.targetIndex;
          pose = matched.modelViewTransform;
        }
      }
      if (tracking) {
        const next = await controller._trackAndUpdate(input, pose, target);
        tracking = next !== null;
        pose = next ?? pose;
      }
      input.dispose();
      elapsed += performance.now() - start;
      if (run > 0) {
        continue;
      }
      const inView = description.known[f];
      shown += inView.length > 0 ? 1 : 0;
      const known = inView.find((entry) => tracking && entry.name === description.markers[target].name);
      if (!known) {
        wrong += tracking ? 1 : 0;
        continue;
      }
      ++found;
      const seen = projectedCorners(controller, pose, dimensions[target][0], dimensions[target][1]);
      let sum = 0;
      for (let i = 0; i < 4; ++i) {
        sum += Math.hypot(seen[i][0] - known.corners[i][0], seen[i][1] - known.corners[i][1]);
      }
      errors.push(sum / 4);
    }
    runMs.push(elapsed / frames.length);
  }
  const gl = document.createElement('canvas').getContext('webgl2');
  const debug = gl?.getExtension('WEBGL_debug_renderer_info');
  report({
    row: `Peer/Clip/${description.markers.length}`,
    ms: Number(median(runMs).toFixed(3)),
    frames: frames.length,
    shown_frames: shown,
    found_frames: found,
    wrong_frames: wrong,
    corner_error_mean_px: Number((errors.reduce((a, b) => a + b, 0) / Math.max(1, errors.length)).toFixed(3)),
    corner_error_median_px: Number(median(errors).toFixed(3)),
    compile_ms: Math.round(compileMs),
    webgl: debug ? gl.getParameter(debug.UNMASKED_RENDERER_WEBGL) : String(gl ? 'webgl2' : 'none'),
  });
  controller.dispose();
}

run()
  .catch((error) => {
    window.benchError = String(error?.stack ?? error);
    out.textContent += `${window.benchError}\n`;
  })
  .finally(() => {
    window.benchDone = true;
  });
