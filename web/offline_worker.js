// Keeps the page's files after the first visit, so that the show plays
// without a network and can be added to a home screen. The service worker
// the page registers, service_worker.js, only imports this file: the
// browser asks for that one afresh at every visit, and takes this one
// from its cache, since its name carries its content's hash as every
// name but the page's own does. make web (web/version.mjs) writes this
// build's name, its files' names and their SHA-256 here, so a new build is
// a new name here and a new service_worker.js.
//
// One cache per build. A build is served, the page (./) too, from its
// cache alone until a new build's worker has every file of the new build
// fetched and held to its digest; only then does the new one take over
// (for the next load: the open page says "A new version is ready") and
// the old build's cache is deleted. A host in the middle of copying a new
// build (a file missing, or of the wrong build) leaves visitors on the
// build they have: the new worker's install fails and is tried again at
// the next visit.
const build = '@build';
const files = /*@files*/[];
const digests = /*@build-digests*/{};
const cacheName = `quellbrook-${build}`;

const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

// The page's loader hands over the large files it has just fetched and
// checked (web/loading.js), so that a first visit brings them once where
// the browser keeps no HTTP cache; this cache lives until the install.
const handover = 'quellbrook-handover';

// A file of this build, held to its digest: as the page handed it over,
// else as the browser keeps it (a hashed name is a year's keep), and where
// that is not the file, fetched again past the browser's cache.
async function fetchChecked(file) {
  const held = async (answer) => !digests[file]
    || digests[file].includes(hex(await crypto.subtle.digest('SHA-256', await answer.clone().arrayBuffer())));
  const handed = await caches.match(file, { cacheName: handover });
  if (handed && await held(handed)) return handed;
  for (const cache of file === './' ? ['no-cache'] : ['default', 'reload']) {
    const answer = await fetch(new Request(file, { cache }));
    if (!answer.ok) throw new Error(`${file}: the server answered ${answer.status}`);
    if (await held(answer)) return answer;
  }
  throw new Error(`${file} on the server is not this build's`);
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const answers = await Promise.all(files.map(async (file) => [file, await fetchChecked(file)]));
    const cache = await caches.open(cacheName);
    await Promise.all(answers.map(([file, answer]) => cache.put(file, answer)));
    await caches.delete(handover);
    await self.skipWaiting();
  })().catch(async (err) => {
    // Whatever was kept of a build that was not whole goes.
    await caches.delete(cacheName);
    await caches.delete(handover);
    throw err;
  }));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('quellbrook-') && k !== cacheName).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The page is this build's; the network only where the cache has lost it.
async function page(request) {
  const kept = await caches.match('./', { cacheName });
  return kept || fetch(request);
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  if (request.mode === 'navigate') {
    event.respondWith(page(request));
    return;
  }
  event.respondWith(caches.match(request, { cacheName, ignoreSearch: true }).then((kept) => kept || fetch(request)));
});
