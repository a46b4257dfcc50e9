// Keeps the page's files after the first visit, so that the show plays
// without a network and can be added to a home screen. The service worker
// the page registers, service_worker.js, only imports this file: the
// browser asks for that one afresh at every visit, and takes this one
// from its cache, since its name carries its content's hash as every
// name but the page's own does. make web (web/version.mjs) writes this
// build's name and its files' names here, so a new build is a new name
// here and a new service_worker.js; a kept file is never stale. The page
// itself (./) is asked of the network first, so that a new build is seen
// on the next visit; the kept copy answers only when the network does
// not. Once a new build's files are kept, the old build's are deleted.
const build = '@build';
const files = /*@files*/[];
const cacheName = `quellbrook-${build}`;

// A file the page has kept already (it keeps the large ones it fetched
// on its first visit) is taken from there, and any other from what the
// browser keeps where it has it, however old: every name but the page's
// own says its content.
async function keep(cache, file) {
  const request = new Request(file, { cache: file === './' ? 'no-cache' : 'force-cache' });
  const kept = file !== './' && (await caches.match(request));
  const answer = kept || (await fetch(request));
  if (!answer.ok) throw new Error(`${file}: ${answer.status}`);
  await cache.put(request, answer);
}

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName)
    .then((cache) => Promise.all(files.map((file) => keep(cache, file))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('quellbrook-') && k !== cacheName).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The page when the network gives no answer, or a server's error (a proxy
// before a server that is down answers 502).
async function page(request) {
  try {
    const answer = await fetch(request);
    if (answer.status < 500) return answer;
  } catch {
    // no network: the kept page
  }
  const kept = await caches.match('./', { cacheName });
  return kept || Response.error();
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
