// The build this page runs, kept and renewed: the service worker
// registered (service_worker.js keeps the build for visits without a
// network and serves it until a new build is whole), and a new build on
// the server said as "A new version is ready" with a Reload button: by
// the service worker once it has every file of the new one, else (no
// service worker: plain http from another machine) by index.html asked
// afresh (cache: 'no-cache'), which also holds on a
// host that sends no Cache-Control.
//
//   watchBuilds(loaded.handedOver);   // once the show is ready, so that it
//                                     // never competes with the loading
import { handoverCache } from './loading.js';

const notice = document.getElementById('update');
document.getElementById('reload').addEventListener('click', () => location.reload());

function newVersion() {
  if (!notice.hidden) return;
  notice.hidden = false;
  console.log('qb-new-version');
}

// The hashed names a build's index.html names: two builds differ in them.
const namesIn = (text) => [...new Set(text.match(/[\w-]+(\.[\w-]+)*\.[0-9a-f]{10}\.[a-z]+/g) || [])].sort().join(' ');

export function watchBuilds(handedOver) {
  if (location.protocol === 'file:') return;
  const worker = 'serviceWorker' in navigator ? navigator.serviceWorker : null;
  if (worker) {
    const held = worker.controller;
    // What a page the worker did not serve handed over and no install took.
    if (held) caches.delete(handoverCache).catch(() => {});
    // A new build's worker takes over once it has kept all of its files.
    worker.addEventListener('controllerchange', () => { if (held) newVersion(); });
    // Registered once the loaded files are handed over for its install.
    // A page the worker did not serve although it is in (a reload past
    // the cache) has handed over for no install: where none starts, the
    // handover goes.
    Promise.resolve(handedOver).then(() => worker.register('service_worker.js'))
      .then((registration) => {
        if (!held && registration.active && !registration.installing && !registration.waiting)
          return caches.delete(handoverCache);
      })
      .catch((err) => console.warn(`the page is not kept offline: ${err.message}`));
    // A first visit has just had the page from the server.
    return;
  }
  fetch('./', { cache: 'no-cache' })
    .then((r) => (r.ok ? r.text() : ''))
    .then((text) => {
      if (text && namesIn(text) !== namesIn(document.documentElement.outerHTML)) newVersion();
    })
    .catch(() => {});
}
