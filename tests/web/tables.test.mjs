// The page's WebAssembly against the native show, entry by entry: both
// distance tables (sqrt and pow at start-up), the column sines and the
// wobble of every column at every frame's clock (sin), each as the show's
// effects compute them, built once for the page and once natively. Run in
// Node, whose WebAssembly engine is the browser's. And the page's scripts
// held to the show's pace, as the page's build reads it from the show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { build, engine } from './browser.mjs';

const web = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'web');

const require = createRequire(import.meta.url);

async function preparedShow() {
  const factory = require(path.join(build, 'web-stage', 'show.js'));
  const show = await factory({ wasmBinary: fs.readFileSync(path.join(build, 'web-stage', 'show.wasm')) });
  const pack = zlib.gunzipSync(fs.readFileSync(path.join(build, 'web-stage', 'show.pack.gz')));
  let at = 8;
  const count = pack.readUInt32LE(at);
  at += 4;
  for (let i = 0; i < count; i++) {
    const nameLength = pack.readUInt32LE(at);
    const name = pack.subarray(at + 4, at + 4 + nameLength).toString();
    at += 4 + nameLength;
    const size = pack.readUInt32LE(at);
    const bytes = pack.subarray(at + 4, at + 4 + size);
    at += 4 + size;
    const namePtr = show._malloc(nameLength + 1);
    show.HEAPU8.set(Buffer.from(name + '\0'), namePtr);
    const dataPtr = show._malloc(size);
    show.HEAPU8.set(bytes, dataPtr);
    assert.equal(show._qb_add_file(namePtr, dataPtr, size), 1, name);
  }
  assert.equal(show._qb_prepare(), 1);
  return show;
}

function nativeTables() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qb-tables-')), 'tables');
  const run = spawnSync(path.join(build, 'web-native-reference'), [path.join(build, 'show'), '--tables', file], {
    env: { ...process.env, SDL_VIDEODRIVER: 'dummy' },
  });
  assert.equal(run.status, 0, String(run.stderr));
  const bytes = fs.readFileSync(file);
  fs.rmSync(path.dirname(file), { recursive: true });
  return bytes;
}

test('the distance tables, column sines and wobbles are the native ones, every entry', {
  skip: engine !== 'chromium' && 'runs in Node, not in a browser: once, in the chromium run',
}, async () => {
  const show = await preparedShow();
  const native = nativeTables();
  const tableBytes = 512 * 384 * 4;
  let at = 0;
  for (let phase = 0; phase < 2; phase++) {
    const p = show._qb_distance_table(phase);
    const page = show.HEAPU8.subarray(p, p + tableBytes);
    const expected = native.subarray(at, at + tableBytes);
    at += tableBytes;
    const differ = page.findIndex((v, i) => v !== expected[i]);
    assert.equal(differ, -1, `distance table ${phase}: first difference at entry ${Math.floor(differ / 4)}`);
  }
  const sines = new Float64Array(256);
  for (let x = 0; x < 256; x++) sines[x] = show._qb_column_sine(x);
  assert.deepEqual(Buffer.from(sines.buffer), native.subarray(at, at + 256 * 8), 'column sines');
  at += 256 * 8;
  const screens = show._qb_screen_count(), screenMs = show._qb_screen_ms();
  const wobbles = new Int32Array(screens * 256);
  for (let n = 0; n < screens; n++)
    for (let x = 0; x < 256; x++) wobbles[n * 256 + x] = show._qb_wobble(x, n * screenMs);
  assert.equal(native.length - at, wobbles.byteLength, 'a wobble for every column of every screen');
  const differ = wobbles.findIndex((v, i) => v !== native.readInt32LE(at + 4 * i));
  assert.equal(differ, -1, `wobbles: first difference at screen ${Math.floor(differ / 256)}, column ${differ % 256}`);
});

// The scripts' own numbers for the show's pace: one screen every frameMs,
// the last one lastFrame.
function scriptConstant(file, name) {
  const found = fs.readFileSync(path.join(web, file), 'utf8').match(new RegExp(`const ${name} = (\\d+);`));
  assert.ok(found, `${file} declares ${name} as a number`);
  return Number(found[1]);
}

test("the page's scripts pace the show as the show does", {
  skip: engine !== 'chromium' && 'runs in Node, not in a browser: once, in the chromium run',
}, async () => {
  const show = await preparedShow();
  assert.equal(scriptConstant('play.js', 'frameMs'), show._qb_screen_ms(), 'play.js frameMs');
  assert.equal(scriptConstant('seek.js', 'frameMs'), show._qb_screen_ms(), 'seek.js frameMs');
  assert.equal(scriptConstant('play.js', 'lastFrame'), show._qb_screen_count() - 1, 'play.js lastFrame');
  // The page's frame step ends the show where the scripts' last screen is.
  show._qb_set_ticks(scriptConstant('play.js', 'lastFrame') * scriptConstant('play.js', 'frameMs'));
  assert.equal(show._qb_frame(), 1, 'the last screen');
  assert.equal(show._qb_frame(), 0, 'the step after the last screen');
});
