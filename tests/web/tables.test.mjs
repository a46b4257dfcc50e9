// The page's WebAssembly against the native show, entry by entry: both
// distance tables (sqrt and pow at start-up), the column sines and the
// wobble of every column at every frame's clock (sin). Run in Node, whose
// WebAssembly engine is the browser's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { build, engine } from './browser.mjs';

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
  const wobbles = new Int32Array(3334 * 256);
  for (let n = 0, t = 0; t < 110000; t += 33, n++)
    for (let x = 0; x < 256; x++) wobbles[n * 256 + x] = show._qb_wobble(x, t);
  assert.deepEqual(Buffer.from(wobbles.buffer), native.subarray(at), 'wobbles');
});
