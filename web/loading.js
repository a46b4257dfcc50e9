// Loading the show: its four files fetched together, every byte
// counted for the progress bar; the pack read and checked; a show made
// from its code and images.
//
// make web (web/version.mjs) writes the names these files have online
// (with their content's hash) into the quoted names below, and their byte
// counts into `sizes`, so that a file cut short on the server is known
// as such and named.
export const parts = {
  pack: 'show.pack.gz',
  code: 'show.wasm',
  worker: 'music_worker.js',
  library: 'libopenmpt.worklet.js',
};
const sizes = /*@sizes*/{};
const digests = /*@digests*/{};
const showScript = 'show.js';  // index.html loads it; it defines QuellbrookShow

export const moduleName = 'badboy.mod';
const copyAgain = 'Copy the whole folder that make web writes (build/web) to the server again, then try again.';

// A failure in words, and whether trying again can help.
export class LoadError extends Error {
  constructor(words, again = true) {
    super(words);
    this.again = again;
  }
}

// How long a download may bring nothing before it is called stalled:
// 15 s, or ?stall=MS in the page's address (index.html reads it).
const stallMs = (window.qbBoot && window.qbBoot.stallMs) || 15000;
const seconds = `${Math.round(stallMs / 100) / 10} s`;

// A file's bytes, each chunk counted by onBytes(n) as it arrives, the
// download given up once nothing has come for stallMs. Fetched again
// (fresh) past what the browser keeps: a damaged file kept under its name
// would otherwise stay so.
//
// A first load reads the answer index.html's script asked for at its
// first paint, so that the file comes once.
async function fetchCounted(name, onBytes, fresh, signal, onAnswer) {
  const boot = window.qbBoot || {};
  const early = !fresh && boot.early && boot.early[name];
  if (early) delete boot.early[name];
  const stop = early ? early.stop : new AbortController();
  const give = () => stop.abort();
  signal.addEventListener('abort', give);
  let stalled = false;
  let timer;
  const wait = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stalled = true;
      stop.abort();
    }, stallMs);
  };
  let length = 0;
  const size = sizes[name];
  const stalledWords = () => new LoadError(`${name} stalled: ${length}${size ? ` of its ${size}` : ''} bytes came, then nothing for ${seconds}. Check the connection, then try again.`);
  let response;
  wait();
  try {
    try {
      response = await (early ? early.answer : fetch(name, { signal: stop.signal, ...(fresh ? { cache: 'reload' } : {}) }));
    } catch (err) {
      if (stalled) throw stalledWords();
      throw new LoadError(`${name} could not be fetched: the server could not be reached (${err.message}). Check the connection, then try again.`);
    }
    if (!response.ok) {
      const missing = response.status === 404 || response.status === 410;
      throw new LoadError(`${name} could not be fetched: the server answered ${response.status} ${response.statusText}`.trim()
        + (missing ? `: it is missing there. ${copyAgain}` : '. Try again later.'));
    }
    onAnswer(response);
    const chunks = [];
    try {
      const reader = response.body.getReader();
      for (;;) {
        wait();
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        length += value.length;
        onBytes(value.length);
      }
    } catch (err) {
      if (stalled) throw stalledWords();
      // Also a damaged file that the server sent compressed, for the
      // browser to unpack on the way.
      throw new LoadError(`${name} did not arrive whole: the connection broke off or the file is damaged (${err.message}). Try again.`);
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    return bytes;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', give);
  }
}

const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

// A file held to this build's digest of it (and byte count), the cause
// named where it is not the same: sent as raw gzip, cut short, or another
// file. A .gz sent with Content-Encoding: gzip arrives unpacked and is
// held to its unpacked digest. Without Web Crypto (plain http from
// another machine) only the byte count is held.
async function check(name, bytes) {
  const size = sizes[name];
  const wanted = digests[name];
  if (wanted && window.crypto && crypto.subtle) {
    if (wanted.includes(hex(await crypto.subtle.digest('SHA-256', bytes)))) return;
  } else if (size === undefined || bytes.length === size || (name.endsWith('.gz') && !(bytes[0] === 0x1f && bytes[1] === 0x8b))) return;
  if (!name.endsWith('.gz') && bytes[0] === 0x1f && bytes[1] === 0x8b)
    throw new LoadError(`${name} came as raw gzip: the server sends its compressed twin (${name}.gz) as it is, without Content-Encoding: gzip. Send the .gz twins with that header, or not at all, then try again.`);
  if (size !== undefined && bytes.length < size && (!name.endsWith('.gz') || bytes[0] === 0x1f))
    throw new LoadError(`${name} is cut short on the server: ${bytes.length} of its ${size} bytes arrived. ${copyAgain}`);
  throw new LoadError(`${name} on the server is not the file this page was built with (${bytes.length} bytes, damaged or of another build). ${copyAgain}`);
}

// What a file brings over the wire: its Content-Length where the server
// sends it compressed (the browser unpacks it on the way), else its size.
function onTheWire(response, size) {
  const coding = response.headers.get('Content-Encoding');
  const length = Number(response.headers.get('Content-Length'));
  return coding && coding !== 'identity' && length > 0 ? length : size;
}

// The pack, the show's code and the music's three scripts, fetched
// together; progress(done, total) in bytes on the wire as they arrive,
// from when every file's answer has come (each says how much it sends).
export async function loadAll(progress, fresh = false) {
  const names = Object.values(parts);
  const wire = new Map();   // name -> bytes it brings over the wire
  const read = new Map(names.map((name) => [name, 0]));
  const report = () => {
    if (wire.size < names.length) return;
    let done = 0, total = 0;
    for (const name of names) {
      const size = sizes[name] || read.get(name) || 1;
      total += wire.get(name);
      done += Math.min(1, read.get(name) / size) * wire.get(name);
    }
    progress(Math.round(done), total);
  };
  // The first file that fails ends the others' fetching, and their count.
  const stop = new AbortController();
  const fetches = names.map((name) => fetchCounted(name, (n) => {
    read.set(name, read.get(name) + n);
    if (!stop.signal.aborted) report();
  }, fresh, stop.signal, (response) => {
    wire.set(name, onTheWire(response, sizes[name] || 0));
    report();
  }));
  fetches.forEach((f) => f.catch(() => stop.abort()));
  const [pack, code, worker, library] = await Promise.all(fetches);
  for (const [name, bytes] of [[parts.code, code], [parts.worker, worker], [parts.library, library]]) await check(name, bytes);
  // The pack's own reading names what is damaged in it, which file and
  // how, and so does the show's start-up for an image; its digest then
  // holds the rest.
  const files = await unpack(pack);
  try {
    await check(parts.pack, pack);
  } catch (err) {
    await newShow(files, code);
    throw err;
  }
  const handedOver = handOver([[parts.pack, pack], [parts.code, code], [parts.worker, worker], [parts.library, library]]);
  return { files, code, music: musicScripts(worker, library), handedOver };
}

// A first visit's large files, checked, handed to the service worker that
// the page registers next (updates.js, once handedOver settles): its
// install keeps them from here and deletes this cache, instead of
// fetching them again, which a browser that keeps no HTTP cache would
// bring over the network a second time. A page the worker already serves
// has nothing to hand over.
export const handoverCache = 'quellbrook-handover';
async function handOver(checked) {
  if (!('serviceWorker' in navigator) || navigator.serviceWorker.controller || !window.caches) return;
  try {
    const cache = await caches.open(handoverCache);
    await Promise.all(checked.map(([name, bytes]) => cache.put(new URL(name, document.baseURI).href, new Response(bytes))));
  } catch (err) {
    // The worker then fetches them itself.
    console.warn(`the loaded files are not handed to the service worker: ${err.message}`);
  }
}

// The music's worker as the page has it, without fetching it again: a
// blob, its import naming the library's blob.
function musicScripts(worker, library) {
  const script = (bytes) => URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
  const text = new TextDecoder().decode(worker);
  const named = `'./${parts.library}'`;
  if (!text.includes(named)) throw new LoadError(`${parts.worker} does not import ${parts.library}: the two are not of one build. ${copyAgain}`);
  return { worker: script(text.replace(named, `'${script(library)}'`)) };
}

// A server that sends .gz files with Content-Encoding: gzip has had the
// browser unpack it already.
async function unpack(bytes) {
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    // Written through a writer of the page's own: Firefox reports an
    // uncaught error when a cut gzip fails inside a piped stream.
    const stream = new DecompressionStream('gzip');
    const writer = stream.writable.getWriter();
    writer.write(bytes).catch(() => {});
    writer.close().catch(() => {});
    try {
      bytes = new Uint8Array(await new Response(stream.readable).arrayBuffer());
    } catch {
      throw new LoadError(`${parts.pack} is damaged: its compressed data is cut short or corrupt. ${copyAgain}`);
    }
  }
  try {
    return readPack(bytes);
  } catch (err) {
    throw new LoadError(`${err.message}. ${copyAgain}`);
  }
}

// The pack: "QBPACK1\0", a count, then per file its name's length, the
// name, its size and its bytes (web/surface_record.cpp writes it). Every
// record's name and size are checked against the bytes there before any
// file is used, and the module must be there; the show's own start-up
// then checks its images (newShow). A damaged pack is told in words that
// name the file, and never played.
function readPack(bytes) {
  const packName = parts.pack;
  const damaged = (why) => new Error(`${packName} is damaged: ${why}`);
  const magic = 'QBPACK1\0';
  if (bytes.length === 0) throw new Error(`${packName} is empty`);
  for (let i = 0; i < Math.min(magic.length, bytes.length); i++)
    if (bytes[i] !== magic.charCodeAt(i)) throw new Error(`${packName} is not the show's pack`);
  if (bytes.length < magic.length) throw damaged('it is cut short in its first bytes');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const left = (at) => bytes.length - at;
  if (left(8) < 4) throw damaged('it is cut short before its count of files');
  const count = view.getUint32(8, true);
  const decoder = new TextDecoder('utf-8', { fatal: true });
  const files = new Map();
  let at = 12;
  let last = '';
  const where = (i) => `file ${i + 1} of its ${count}, ${last ? `after ${last}` : 'the first'}`;
  for (let i = 0; i < count; i++) {
    if (left(at) < 4) throw damaged(`it is cut short: it ends before ${where(i)}`);
    const nameLength = view.getUint32(at, true);
    let name = '';
    if (nameLength >= 1 && nameLength <= 255 && left(at + 4) >= nameLength) {
      try {
        name = decoder.decode(bytes.subarray(at + 4, at + 4 + nameLength));
      } catch {
        name = '';
      }
    }
    if (!name || name.startsWith('.') || /[/\0]/.test(name))
      throw damaged(left(at + 4) < nameLength ? `it is cut short in the name of ${where(i)}` : `the name of ${where(i)} is not a name`);
    at += 4 + nameLength;
    if (files.has(name)) throw damaged(`${name} is in it twice`);
    if (left(at) < 4) throw damaged(`${name} is cut short: its size is missing`);
    const size = view.getUint32(at, true);
    at += 4;
    if (left(at) < size) throw damaged(`${name} is cut short: ${left(at)} of its ${size} bytes are there`);
    files.set(name, bytes.subarray(at, at + size));
    at += size;
    last = name;
  }
  if (at !== bytes.length)
    throw damaged(`${bytes.length - at} bytes follow its last file${last ? ` (${last})` : ''}, more than its count of ${count} files says`);
  if (!files.has(moduleName)) throw new Error(`${moduleName}, the show's music, is missing from ${packName}`);
  if (files.get(moduleName).length === 0) throw damaged(`${moduleName}, the show's music, is empty`);
  return files;
}

// A fresh show: its files handed in, its start-up run, nothing composed
// yet. show.js defines QuellbrookShow; its file is named where it did not.
export async function newShow(files, code) {
  if (typeof QuellbrookShow !== 'function')
    throw new LoadError(`${showScript} did not run, so the show's code cannot start. ${copyAgain}`);
  // The show's start-up says on stderr which image is missing or damaged.
  const said = [];
  let show;
  try {
    show = await QuellbrookShow({
      wasmBinary: code,
      printErr: (line) => {
        said.push(line);
        console.warn(line);
      },
    });
  } catch (err) {
    throw new LoadError(`${parts.code} could not be started as WebAssembly (${err.message}): it is damaged on the server. ${copyAgain}`);
  }
  for (const [name, bytes] of files) {
    if (name.endsWith('.mod')) continue;
    const nameBytes = new TextEncoder().encode(name + '\0');
    const namePtr = show._malloc(nameBytes.length);
    const dataPtr = show._malloc(bytes.length);
    show.HEAPU8.set(nameBytes, namePtr);
    show.HEAPU8.set(bytes, dataPtr);
    const ok = show._qb_add_file(namePtr, dataPtr, bytes.length);
    show._free(namePtr);
    show._free(dataPtr);
    if (!ok) throw new LoadError(`${name} could not be handed to the show`);
  }
  if (!show._qb_prepare()) {
    const words = said.map((l) => l.replace(/^quellbrook: /, '')).filter((l) => !l.includes('every image above'));
    throw new LoadError(`${words.length ? words.join('; ') : `the show did not start: the images in ${parts.pack} are not what it needs`}. ${copyAgain}`);
  }
  return show;
}
