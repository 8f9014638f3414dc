// The tracking benchmark's page: fetches a clip written by `sheetlens_tracking_bench --write_frames`,
// puts it into the WebAssembly program's file system and runs it. The driver reads window.benchLines
// (the program's JSON lines) once window.benchDone is set; window.benchError says what went wrong.
const out = document.getElementById('out');
const params = new URLSearchParams(location.search);
const clip = params.get('clip') ?? 'tracking1';
const loops = params.get('loops') ?? '5';
window.benchLines = [];

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`${url}: ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

async function run() {
  const base = `clips/${clip}/`;
  const description = await (await fetch(`${base}clip.json`)).json();
  const print = (line) => {
    window.benchLines.push(line);
    out.textContent += `${line}\n`;
  };
  const module = await SheetlensTrackingReplay({ print, printErr: print });
  module.FS.mkdir('/clip');
  const names = ['clip.json', 'frames.gray', ...description.markers.map((marker) => `${marker.name}.rgba`)];
  for (const name of names) {
    module.FS.writeFile(`/clip/${name}`, await fetchBytes(base + name));
  }
  const status = module.callMain(['/clip', loops]);
  if (status !== 0) {
    throw new Error(`the program ended with ${status}`);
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
