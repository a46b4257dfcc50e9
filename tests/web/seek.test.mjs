// Seeks composed as the page composes them (web/seek.js on the page's
// WebAssembly, in Node) against the screens composed in order from the
// start. The show's own images leave every frame opaque, so each screen
// there stands alone; the pack here lets the screens before show through
// the landscape (its colour maps' alpha at 128), so that only the text's
// frames (the tint makes every pixel opaque) stand alone and a seek must
// find the latest of them, or a kept screen, and compose on from there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { build, engine } from './browser.mjs';

const require = createRequire(import.meta.url);
const frameMs = 33;

// The pack's files, the colour maps' alpha bytes (the low byte of each
// raw pixel, which the landscape carries into the frame) set to 128.
function seeThroughPack() {
  const pack = zlib.gunzipSync(fs.readFileSync(path.join(build, 'web-stage', 'show.pack.gz')));
  const files = [];
  let at = 12;
  for (let i = 0, count = pack.readUInt32LE(8); i < count; i++) {
    const nameLength = pack.readUInt32LE(at);
    const name = pack.subarray(at + 4, at + 4 + nameLength).toString();
    at += 4 + nameLength;
    const size = pack.readUInt32LE(at);
    const bytes = Buffer.from(pack.subarray(at + 4, at + 4 + size));
    at += 4 + size;
    if (/^texture\d?\.png$/.test(name)) {
      const pixels = bytes.readUInt32LE(8 + 2 * 4) * bytes.readUInt32LE(8 + 4);
      assert.equal(bytes.readUInt32LE(8 + 4 * 4), 4, `${name}: four bytes a pixel`);
      for (let p = bytes.length - pixels; p < bytes.length; p += 4) bytes[p] = 128;
    }
    files.push([name, bytes]);
  }
  return files;
}

async function showOf(files) {
  const factory = require(path.join(build, 'web-stage', 'show.js'));
  const show = await factory({ wasmBinary: fs.readFileSync(path.join(build, 'web-stage', 'show.wasm')) });
  for (const [name, bytes] of files) {
    const namePtr = show._malloc(name.length + 1);
    show.HEAPU8.set(Buffer.from(name + '\0'), namePtr);
    const dataPtr = show._malloc(bytes.length);
    show.HEAPU8.set(bytes, dataPtr);
    assert.equal(show._qb_add_file(namePtr, dataPtr, bytes.length), 1, name);
  }
  assert.equal(show._qb_prepare(), 1);
  return show;
}

const screenHash = (show) => {
  const at = show._qb_screen_pixels();
  return createHash('sha1').update(show.HEAPU8.subarray(at, at + show._qb_screen_bytes())).digest('hex');
};

test('seeks land on the screen composed from the start, where only some frames stand alone', {
  skip: engine !== 'chromium' && 'runs in Node, not in a browser: once, in the chromium run',
}, async () => {
  const files = seeThroughPack();
  const inOrder = await showOf(files);
  // One after the other, each from where the one before left the screen.
  const seeks = [
    [3060, 'far ahead: the text ended at 99.999 s (screen 3030)'],
    [1363, 'back into the logo, 20 s of frames that need the ones before after the text at 29.999 s'],
    [1364, 'the next screen, composed on'],
    [757, 'back into a text'],
    [304, 'the first screen after a text, the picture over it'],
    [60, 'before any text: from the start, the only screen kept there'],
    [3333, 'the last screen'],
  ];
  const expected = new Map();
  const wanted = new Set(seeks.map(([n]) => n));
  for (let n = 0; n <= 3333; n++) {
    assert.equal(inOrder._qb_frame(), 1, `screen ${n} composed`);
    if (wanted.has(n)) expected.set(n, screenHash(inOrder));
  }
  // The pack shows what it is for: a text's frame stands alone, the
  // landscape's own does not.
  assert.equal(inOrder._qb_frame_alone(757 * frameMs), 1, 'a text frame stands alone');
  assert.equal(inOrder._qb_frame_alone(1363 * frameMs), 0, 'a logo frame needs the screens before it');

  const { keep, composeTo } = await import('../../web/seek.js');
  const sought = await showOf(files);
  keep(sought, 0);
  let composed = 0;
  for (const [n, why] of seeks) {
    composed = composeTo(sought, composed, n);
    assert.equal(composed, n + 1, why);
    assert.equal(screenHash(sought), expected.get(n), `screen ${n}: ${why}`);
  }
  // Out of time before going back: the screen is still the one the count
  // returned says (here the kept start, nothing composed on it yet).
  composed = composeTo(sought, composed, 100, 0);
  assert.equal(composed, 0, 'gone back to the kept start');
  composed = composeTo(sought, composed, 60);
  assert.equal(screenHash(sought), expected.get(60), 'composed on from there');
});
