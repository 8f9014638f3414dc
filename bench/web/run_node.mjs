// The WebAssembly tracking benchmark under Node: node --no-experimental-fetch run_node.mjs BUILD_BENCH CLIP_DIR [LOOPS]
// (BUILD_BENCH is build/web/bench). Prints the program's JSON lines as they come.
import { createRequire } from 'node:module';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const [benchDir, clipDir, loops = '5'] = process.argv.slice(2);
if (!benchDir || !clipDir) {
  console.error('usage: run_node.mjs BUILD_BENCH CLIP_DIR [LOOPS]');
  process.exit(64);
}
const require = createRequire(import.meta.url);
const factory = require(resolve(benchDir, 'web_tracking_replay_bench.js'));
const module = await factory({ print: (line) => console.log(line), printErr: (line) => console.error(line) });
module.FS.mkdir('/clip');
for (const name of readdirSync(clipDir)) {
  if (!name.endsWith('.png')) {
    module.FS.writeFile(`/clip/${name}`, readFileSync(join(clipDir, name)));
  }
}
process.exitCode = module.callMain(['/clip', loops]);
