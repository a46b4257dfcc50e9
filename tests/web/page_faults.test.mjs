// The page where things go wrong around it: a damaged show.pack.gz.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { build, serve, launch, openPage, serveFolder } from './browser.mjs';

let server, browser;

before(async () => {
  server = await serve();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.stop();
});

const controlsSeen = (page) => page.evaluate(() => ({
  status: document.getElementById('status').textContent,
  controlsShown: !document.getElementById('controls').hidden,
  buttonsShown: !document.getElementById('buttons').hidden,
  play: document.getElementById('play').textContent,
}));

// --- The pack, as web/surface_record.cpp writes it, taken apart and put
// together again in other ways.

const packGz = fs.readFileSync(path.join(build, 'web', 'show.pack.gz'));
const pack = zlib.gunzipSync(packGz);

function records(bytes) {
  const files = [];
  let at = 12;
  for (let i = 0, count = bytes.readUInt32LE(8); i < count; i++) {
    const start = at;
    const nameLength = bytes.readUInt32LE(at);
    const name = bytes.subarray(at + 4, at + 4 + nameLength).toString();
    at += 4 + nameLength;
    const size = bytes.readUInt32LE(at);
    at += 4;
    files.push({ name, start, data: at, size, end: at + size });
    at += size;
  }
  assert.equal(at, bytes.length);
  return files;
}

const packed = records(pack);

function packOf(files) {
  const head = Buffer.alloc(12);
  pack.copy(head, 0, 0, 8);
  head.writeUInt32LE(files.length, 8);
  return Buffer.concat([head, ...files.map((f) => pack.subarray(f.start, f.end))]);
}

const without = (name) => packOf(packed.filter((f) => f.name !== name));
const gz = (bytes) => zlib.gzipSync(bytes, { level: 1 });

function cutAt(fraction) {
  const at = Math.floor(pack.length * fraction);
  const inside = packed.find((f) => f.data <= at && at < f.end);
  return { bytes: pack.subarray(0, at), name: inside.name, have: at - inside.data, size: inside.size };
}

function corrupted(bytes) {
  const copy = Buffer.from(bytes);
  const middle = copy.length >> 1;
  for (let i = middle; i < middle + 64; i++) copy[i] ^= 0x5a;
  return copy;
}

function recordWidthChanged(name) {
  const copy = Buffer.from(pack);
  const f = packed.find((r) => r.name === name);
  copy.writeUInt32LE(copy.readUInt32LE(f.data + 8) + 1, f.data + 8);  // after "QBSURF1\0": its width
  return copy;
}

const cut = cutAt(0.6);
const moduleRecord = packed.find((f) => f.name === 'badboy.mod');
assert.equal(moduleRecord.end, pack.length, 'the module is the pack\'s last file');

const damages = [
  { what: 'gzip cut in half', gz: packGz.subarray(0, packGz.length >> 1),
    words: /^show\.pack\.gz is damaged: its compressed data is cut short or corrupt$/ },
  { what: 'gzip corrupt in the middle', gz: corrupted(packGz),
    words: /^show\.pack\.gz is damaged: its compressed data is cut short or corrupt$/ },
  { what: 'pack cut at 60 %', gz: gz(cut.bytes),
    words: new RegExp(`^show\\.pack\\.gz is damaged: ${cut.name.replace('.', '\\.')} is cut short: ${cut.have} of its ${cut.size} bytes are there$`) },
  { what: 'pack cut inside a record\'s name', gz: gz(pack.subarray(0, packed[3].start + 6)),
    words: new RegExp(`^show\\.pack\\.gz is damaged: it is cut short in the name of file 4 of its ${packed.length}, after ${packed[2].name.replace('.', '\\.')}$`) },
  { what: 'pack without the module', gz: gz(without('badboy.mod')),
    words: /^badboy\.mod, the show's music, is missing from show\.pack\.gz$/ },
  { what: 'pack cut 100 bytes short inside the module', gz: gz(pack.subarray(0, pack.length - 100)),
    words: new RegExp(`^show\\.pack\\.gz is damaged: badboy\\.mod is cut short: ${moduleRecord.size - 100} of its ${moduleRecord.size} bytes are there$`) },
  { what: 'pack with bytes after its last file', gz: gz(Buffer.concat([pack, Buffer.alloc(10)])),
    words: /^show\.pack\.gz is damaged: 10 bytes follow its last file \(badboy\.mod\), more than its count of 24 files says$/ },
  { what: 'pack without an image', gz: gz(without('pic3.png')),
    words: /^pic3\.png: missing from show\.pack\.gz$/ },
  { what: 'pack with an image record that is not whole', gz: gz(recordWidthChanged('text4.png')),
    words: /^text4\.png: not a readable image \(not an image record of the pack\)$/ },
  { what: 'an empty file', gz: Buffer.alloc(0), words: /^show\.pack\.gz is empty$/ },
  { what: 'gzip of something else', gz: gz(Buffer.from('<html>not found</html>'.repeat(40))),
    words: /^show\.pack\.gz is not the show's pack$/ },
];

test('a damaged show.pack.gz is named in words, which file and how, and Play is never offered', async () => {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-damaged-'));
  try {
    for (const name of fs.readdirSync(path.join(build, 'web'))) {
      const from = path.join(build, 'web', name);
      if (fs.statSync(from).isFile()) fs.copyFileSync(from, path.join(copy, name));
    }
    for (const d of damages) {
      fs.writeFileSync(path.join(copy, 'show.pack.gz'), d.gz);
      const damaged = await serveFolder(copy);
      try {
        const page = await openPage(browser, damaged.url);
        const deadline = Date.now() + 60000;
        while (!page.lines.some((l) => /^(qb-error|qb-ready|pageerror)/.test(l)) && Date.now() < deadline)
          await new Promise((r) => setTimeout(r, 50));
        const error = page.lines.find((l) => l.startsWith('qb-error '));
        assert.ok(error, `${d.what}: the page said:\n${page.lines.join('\n')}`);
        assert.match(error.slice('qb-error '.length), d.words, d.what);
        assert.ok(!page.lines.includes('qb-ready'), `${d.what}: offered to play`);
        const seen = await controlsSeen(page);
        assert.equal(seen.status, `The show could not be loaded: ${error.slice('qb-error '.length)}`, d.what);
        assert.ok(seen.controlsShown, d.what);
        assert.ok(!seen.buttonsShown, `${d.what}: the Play button is offered`);
        await page.close();
      } finally {
        damaged.stop();
      }
    }
  } finally {
    fs.rmSync(copy, { recursive: true, force: true });
  }
});
