// Writes the page as it goes online: node web/version.mjs STAGE OUT.
//
// Every file of STAGE but index.html, service_worker.js and the licence
// gets the first 10 hex digits of its content's SHA-256 in its name
// (page.js becomes page.0123456789.js, show.pack.gz show.pack.0123456789.gz),
// and every quoted mention of a file's name in the others ("page.js",
// './loading.js') is rewritten to the new name before they are hashed in
// turn: a file's name then changes whenever anything it loads changes, so
// browsers may keep such files for ever and a visitor never gets parts of
// two builds together. index.html is what a visit asks for afresh.
//
// A "/*@sizes*/{}" in a file becomes the byte counts of the files it
// names (the page measures its loading by them and knows a file cut
// short), and a "/*@digests*/{}" their SHA-256 in hex (the page checks
// what arrives by them; a .gz file's has the digest of what it unpacks
// to beside it, for a server that sends it with Content-Encoding: gzip).
// In index.html every script and style sheet it loads gets its
// Subresource Integrity, and the Content-Security-Policy's "@inline"
// the hashes of its inline script and style. In offline_worker.js, the service worker's code, "/*@files*/[]"
// becomes the list of files to keep, "/*@build-digests*/{}" their SHA-256
// and "@build" a name of this build,
// before it is hashed and named in service_worker.js: that file, which
// browsers ask for afresh at every visit to see a new build, holds no
// more than the import of the hashed one.
//
// Beside every file worth compressing, NAME.gz (gzip -9) and NAME.br
// (brotli, quality 11) where they are smaller, for servers that send them
// to browsers that take them. Whatever OUT held that is not part of this
// build is removed. Files whose name has their hash are written only
// when missing, so that an unchanged file is not compressed again.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import zlib from 'node:zlib';

const [stage, out] = process.argv.slice(2);
if (!stage || !out) {
  console.error('version.mjs: usage: node web/version.mjs STAGE OUT');
  process.exit(2);
}

const keepName = new Set(['index.html', 'service_worker.js', 'libopenmpt.worklet.LICENSE.txt']);
// Hashed last, once it holds the build's files.
const workerCode = 'offline_worker.js';
const textTypes = new Set(['.html', '.js', '.css', '.webmanifest', '.txt']);
const compressible = new Set([...textTypes, '.wasm']);

const names = fs.readdirSync(stage).filter((n) => fs.statSync(path.join(stage, n)).isFile() && !n.startsWith('.'));
const contents = new Map(names.map((n) => [n, fs.readFileSync(path.join(stage, n))]));

const quoted = (name) => new RegExp(`(['"])(\\./)?${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\1`, 'g');
// The other files that a text file names, in quotes.
function mentions(name) {
  if (!textTypes.has(path.extname(name))) return [];
  const text = contents.get(name).toString('utf8');
  return names.filter((other) => other !== name && !keepName.has(other) && quoted(other).test(text));
}

const renamed = new Map();  // stage name -> name online
const sizes = new Map();    // name online -> bytes

function rewrite(name) {
  if (!textTypes.has(path.extname(name))) return contents.get(name);
  let text = contents.get(name).toString('utf8');
  const named = mentions(name);
  for (const other of named) text = text.replace(quoted(other), (_, q, dot) => `${q}${dot || ''}${renamed.get(other)}${q}`);
  const own = Object.fromEntries(named.map((other) => [renamed.get(other), sizes.get(renamed.get(other))]));
  text = text.replace('/*@sizes*/{}', JSON.stringify(own));
  if (text.includes('/*@digests*/{}'))
    text = text.replace('/*@digests*/{}', JSON.stringify(Object.fromEntries(named.map((other) => [renamed.get(other), digestsOf(renamed.get(other))]))));
  if (name === 'index.html') text = secured(text);
  return Buffer.from(text, 'utf8');
}

const sha256 = (bytes, form = 'hex') => crypto.createHash('sha256').update(bytes).digest(form);
// A file online's digests: its own, and for a .gz what it unpacks to.
function digestsOf(online) {
  const bytes = written.get(online);
  const own = [sha256(bytes)];
  if (path.extname(online) === '.gz') {
    try {
      own.push(sha256(zlib.gunzipSync(bytes)));
    } catch {
      // not gzip after all: checked by its own digest only
    }
  }
  return own;
}

// index.html as it goes online: integrity="sha256-..." on every script
// and style sheet it loads by a hashed name, and the hashes of its
// inline <script> and <style> blocks in its policy's "'@inline'".
function secured(text) {
  text = text.replace(/<(script|link)\b([^>]*?)\s(src|href)="([^"]+)"/g, (tag, element, before, attr, file) => {
    const bytes = written.get(file);
    const loads = element === 'script' || /rel="(stylesheet|modulepreload)"/.test(tag + before);
    if (!bytes || !loads || /integrity=/.test(tag)) return tag;
    return `${tag} integrity="sha256-${sha256(bytes, 'base64')}"`;
  });
  const inline = [...text.matchAll(/<(script|style)>([\s\S]*?)<\/\1>/g)];
  const hashes = (kind) => inline.filter((m) => m[1] === kind).map((m) => `'sha256-${sha256(Buffer.from(m[2], 'utf8'), 'base64')}'`).join(' ');
  return text.replace("script-src 'self' '@inline'", `script-src 'self' ${hashes('script')}`)
    .replace("style-src 'self' '@inline'", `style-src 'self' ${hashes('style')}`);
}

function hashedName(name, bytes) {
  const hash = crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 10);
  const ext = path.extname(name);
  return `${name.slice(0, name.length - ext.length)}.${hash}${ext}`;
}

// Each file once all that it names have their names online.
const written = new Map();  // name online -> bytes
let left = names.filter((n) => !keepName.has(n) && n !== workerCode);
while (left.length) {
  const ready = left.filter((n) => mentions(n).every((m) => renamed.has(m)));
  if (!ready.length) {
    console.error(`version.mjs: these files name each other in a circle: ${left.join(', ')}`);
    process.exit(1);
  }
  for (const name of ready) {
    const bytes = rewrite(name);
    const online = hashedName(name, bytes);
    renamed.set(name, online);
    sizes.set(online, bytes.length);
    written.set(online, bytes);
  }
  left = left.filter((n) => !renamed.has(n));
}

const index = rewrite('index.html');
written.set('index.html', index);
const build = crypto.createHash('sha256').update(index).digest('hex').slice(0, 10);
// What a visit loads: all that index.html names, and all that they name
  // in turn, but not the icons that only the manifest names (a browser
  // that installs the page fetches them itself).
  const loaded = new Set();
  const visit = (name) => {
    for (const other of mentions(name)) {
      if (loaded.has(other)) continue;
      loaded.add(other);
      if (path.extname(other) !== '.webmanifest') visit(other);
    }
  };
visit('index.html');
if (contents.has(workerCode)) {
  const files = ['./', ...[...loaded].map((n) => renamed.get(n)).sort()];
  const digests = Object.fromEntries(files.map((f) => [f, f === './' ? [sha256(index)] : digestsOf(renamed.get(f) || f)]));
  const bytes = Buffer.from(rewrite(workerCode).toString('utf8')
    .replace('/*@files*/[]', JSON.stringify(files)).replace('/*@build-digests*/{}', JSON.stringify(digests)).replace('@build', build), 'utf8');
  const online = hashedName(workerCode, bytes);
  renamed.set(workerCode, online);
  sizes.set(online, bytes.length);
  written.set(online, bytes);
  if (contents.has('service_worker.js')) written.set('service_worker.js', rewrite('service_worker.js'));
}
const visitLoads = new Set(['index.html', 'service_worker.js', ...[...loaded, workerCode].map((n) => renamed.get(n))]);
for (const name of names) if (keepName.has(name) && !written.has(name)) written.set(name, contents.get(name));

// Written through a temporary name, so that a file under its hashed name
// is always whole.
function put(name, bytes) {
  const file = path.join(out, name);
  fs.writeFileSync(`${file}.part`, bytes);
  fs.renameSync(`${file}.part`, file);
}

fs.mkdirSync(out, { recursive: true });
const hashedNames = new Set(renamed.values());
const online = new Set();
let plain = 0, gzipped = 0, brotli = 0;
for (const [name, bytes] of written) {
  const fresh = !hashedNames.has(name) || !fs.existsSync(path.join(out, name));
  if (fresh) put(name, bytes);
  online.add(name);
  let gz = bytes.length, br = bytes.length;
  if (compressible.has(path.extname(name))) {
    for (const [suffix, pack] of [
      ['.gz', (b) => zlib.gzipSync(b, { level: 9 })],
      ['.br', (b) => zlib.brotliCompressSync(b, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: b.length } })],
    ]) {
      const file = path.join(out, name + suffix);
      let size;
      if (!fresh && fs.existsSync(file)) size = fs.statSync(file).size;
      else {
        const packed = pack(bytes);
        size = packed.length;
        if (packed.length < bytes.length) put(name + suffix, packed);
        else fs.rmSync(file, { force: true });
      }
      if (size < bytes.length) {
        online.add(name + suffix);
        if (suffix === '.gz') gz = size;
        else br = size;
      }
    }
  }
  if (!visitLoads.has(name)) continue;  // the licence, the installer's large icon
  plain += bytes.length;
  gzipped += gz;
  brotli += Math.min(gz, br);
}
for (const name of fs.readdirSync(out)) {
  const file = path.join(out, name);
  if (!online.has(name) && fs.statSync(file).isFile()) fs.rmSync(file);
}
const mb = (n) => (n / 1e6).toFixed(2);
console.log(`build/web: a visit loads ${mb(plain)} MB, ${mb(gzipped)} MB gzipped, ${mb(brotli)} MB with brotli`);
