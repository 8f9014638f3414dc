// The WebAssembly tracking benchmark under Node (BUILD_BENCH is build/web/bench):
//   node --no-experimental-fetch run_node.mjs BUILD_BENCH CLIP_DIR [LOOPS]
//   node --no-experimental-fetch run_node.mjs BUILD_BENCH --memory TARGETS_DIR COUNT
// Prints the program's JSON lines as they come.
import { createRequire } from 'node:module';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const [benchDir, ...rest] = process.argv.slice(2);
const memory = rest[0] === '--memory';
const [dir, count] = memory ? rest.slice(1) : rest;
if (!benchDir || !dir || (memory && !count)) {
  console.error('usage: run_node.mjs BUILD_BENCH CLIP_DIR [LOOPS] | BUILD_BENCH --memory TARGETS_DIR COUNT');
  process.exit(64);
}
const require = createRequire(import.meta.url);
const factory = require(resolve(benchDir, 'web_tracking_replay_bench.js'));
const module = await factory({ print: (line) => console.log(line), printErr: (line) => console.error(line) });
module.FS.mkdir('/data');
for (const name of readdirSync(dir)) {
  if (!name.endsWith('.png')) {
    module.FS.writeFile(`/data/${name}`, readFileSync(join(dir, name)));
  }
}
// A threaded build keeps its workers alive after main: exit with main's status instead of waiting for them.
process.exit(module.callMain(memory ? ['--memory', '/data', count] : ['/data', count ?? '5']));
