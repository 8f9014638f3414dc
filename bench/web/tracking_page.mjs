// The tracking benchmark's page: fetches a clip written by `sheetlens_tracking_bench --write_frames`,
// puts it into the WebAssembly program's file system and runs it (?clip=NAME&loops=N), or loads COUNT
// targets from clips/targets/ (?memory=COUNT) and adds what the browser measures of the page's memory
// (performance.measureUserAgentSpecificMemory, which needs the cross-origin isolation the driver's
// server gives). The driver reads window.benchLines (the program's JSON lines) once window.benchDone is
// set; window.benchError says what went wrong.
const out = document.getElementById('out');
const params = new URLSearchParams(location.search);
const clip = params.get('clip') ?? 'tracking1';
const loops = params.get('loops') ?? '5';
const memory = params.get('memory');
window.benchLines = [];

function print(line) {
  window.benchLines.push(line);
  out.textContent += `${line}\n`;
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`${url}: ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

async function pageBytes() {
  if (!self.crossOriginIsolated || !performance.measureUserAgentSpecificMemory) {
    return null;
  }
  return (await performance.measureUserAgentSpecificMemory()).bytes;
}

async function run() {
  const module = await SheetlensTrackingReplay({ print, printErr: print });
  module.FS.mkdir('/data');
  let args;
  if (memory) {
    const names = await (await fetch('clips/targets/targets.json')).json();
    for (const name of names) {
      module.FS.writeFile(`/data/${name}`, await fetchBytes(`clips/targets/${name}`));
    }
    args = ['--memory', '/data', memory];
  } else {
    const base = `clips/${clip}/`;
    const description = await (await fetch(`${base}clip.json`)).json();
    const names = ['clip.json', 'frames.gray', ...description.markers.map((marker) => `${marker.name}.rgba`)];
    for (const name of names) {
      module.FS.writeFile(`/data/${name}`, await fetchBytes(base + name));
    }
    args = ['/data', loops];
  }
  const before = memory ? await pageBytes() : null;
  const status = module.callMain(args);
  if (status !== 0) {
    throw new Error(`the program ended with ${status}`);
  }
  if (memory) {
    const after = await pageBytes();
    print(JSON.stringify({
      row: `PageMemory/${memory}`,
      page_mb: after === null ? null : Number((after / 1e6).toFixed(1)),
      before_mb: before === null ? null : Number((before / 1e6).toFixed(1)),
      wasm_memory_mb: module.HEAPU8 ? Number((module.HEAPU8.length / 1e6).toFixed(1)) : null,
    }));
  }
}

run()
  .catch((error) => {
    window.benchError = String(error);
    out.textContent += `${error}\n`;
  })
  .finally(() => {
    window.benchDone = true;
  });
