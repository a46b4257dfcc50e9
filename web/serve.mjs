// Serves the built page folder on 127.0.0.1, for trying it out and for the
// tests: node web/serve.mjs DIR PORT (port 0 takes a free one). Prints the
// address. Only regular files directly in DIR are served, read through
// GET or HEAD: nothing above or beside it, also not through a symbolic
// link whose target lies outside DIR. Any page open in a browser can send
// requests here, so a malformed one gets 400 and the server serves on.
// With QB_SERVE_LOG=1 in the environment it also prints "served NAME BYTES"
// for every file it sends (the tests count what the page transfers).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.gz': 'application/gzip',
  '.txt': 'text/plain; charset=utf-8',
};

function fail(line, status = 1) {
  console.error(`serve.mjs: ${line}`);
  process.exit(status);
}

const [dir, portText = '0'] = process.argv.slice(2);
if (!dir) fail('usage: node web/serve.mjs DIR [PORT]', 2);
if (!/^[0-9]{1,5}$/.test(portText) || Number(portText) > 65535)
  fail(`PORT ${portText || '(empty)'}: not a port number from 0 to 65535 (0 takes a free one)`, 2);
const port = Number(portText);

let root;
try {
  root = fs.realpathSync(dir);
  if (!fs.statSync(root).isDirectory()) fail(`${dir}: not a folder`);
} catch (e) {
  fail(e.code === 'ENOENT' ? `${dir}: no such folder (make web builds the page there)` : `${dir}: ${e.message}`);
}

// The file for a request's path, or the status that answers it instead.
async function find(pathname) {
  let name;
  try {
    name = decodeURIComponent(pathname).replace(/^\/+/, '');
  } catch {
    return { status: 400 };
  }
  if (name.includes('\0')) return { status: 400 };
  if (name === '') name = 'index.html';
  if (name.includes('/') || name.startsWith('.') || !(path.extname(name) in types)) return { status: 404 };
  let real;
  try {
    real = await fs.promises.realpath(path.join(root, name));
  } catch {
    return { status: 404 };
  }
  const inside = path.relative(root, real);
  if (inside === '' || inside.split(path.sep)[0] === '..' || path.isAbsolute(inside)) return { status: 404 };
  return { real, type: types[path.extname(name)], name };
}

// Reads a regular file whole, or gives null: opened without following a
// link (the path is already the real one) and without waiting on a FIFO.
async function readRegular(real, wanted) {
  const { O_RDONLY, O_NONBLOCK, O_NOFOLLOW } = fs.constants;
  let handle;
  try {
    handle = await fs.promises.open(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    const stat = await handle.stat();
    if (!stat.isFile()) return null;
    return { size: stat.size, data: wanted ? await handle.readFile() : null };
  } catch {
    return null;
  } finally {
    await handle?.close().catch(() => {});
  }
}

async function answer(req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Length': 0 }).end();
    return;
  }
  let pathname;
  try {
    pathname = new URL(req.url, 'http://localhost').pathname;
  } catch {
    res.writeHead(400, { 'Content-Length': 0 }).end();
    return;
  }
  const found = await find(pathname);
  const file = found.real && (await readRegular(found.real, req.method === 'GET'));
  if (!file) {
    res.writeHead(found.status || 404, { 'Content-Length': 0 }).end();
    return;
  }
  const length = file.data ? file.data.length : file.size;
  res.writeHead(200, { 'Content-Type': found.type, 'Content-Length': length, 'Cache-Control': 'no-cache' });
  res.end(file.data ?? undefined);
  if (process.env.QB_SERVE_LOG === '1') console.log(`served ${found.name} ${file.data ? file.data.length : 0}`);
}

const server = http.createServer((req, res) => {
  answer(req, res).catch((e) => {
    console.error(`serve.mjs: ${req.method} ${req.url}: ${e.message}`);
    if (!res.headersSent) res.writeHead(500, { 'Content-Length': 0 });
    res.end();
  });
});

server.on('error', (e) => {
  if (e.code === 'EADDRINUSE') fail(`port ${port} is in use; PORT=... picks another (0 takes a free one)`);
  fail(`cannot listen on 127.0.0.1:${port}: ${e.message}`);
});

server.listen(port, '127.0.0.1', () => {
  console.log(`serving ${root} at http://127.0.0.1:${server.address().port}/`);
});
