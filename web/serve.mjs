// Serves the built page folder on 127.0.0.1, for trying it out and for the
// tests: node web/serve.mjs DIR PORT (port 0 takes a free one). Prints the
// address. Only regular files directly in DIR are served, read through
// GET or HEAD: nothing above or beside it, also not through a symbolic
// link whose target lies outside DIR. Any page open in a browser can send
// requests here, so a malformed one gets 400 and the server serves on;
// CONNECT gets 405 and a request without an HTTP version (HTTP/0.9) 505,
// each with its status line.
//
// Files are sent as a web server should send the page: NAME.br or NAME.gz
// where the folder has one and the browser takes it (Content-Encoding,
// Vary: Accept-Encoding); a name with a content hash in it
// (page.0123456789.js) kept by browsers for a year, unchanged; anything
// else (index.html, the service worker) asked afresh on every visit.
// Files are streamed, so that a client that does not read holds no more
// than a socket's buffers here.
//
// Bounded against clients that hold connections: a request's headers must
// have come whole within 10 s of its first byte (else the connection is
// closed), a client (an address) holds at most 64 connections at once
// (more are answered 503), and all clients together at most 2048: past
// that the oldest connection still waiting for its headers is closed to
// make room, so that new visitors are served while many half-sent
// requests wait. A request line over 8 KiB gets 414. QB_SERVE_PER_CLIENT
// and QB_SERVE_TOTAL set the two limits otherwise (for the tests).
//
// index.html is sent with its own Content-Security-Policy (its <meta>) as
// a header too, with frame-ancestors 'self', which only a header can say.
//
// node web/serve.mjs --try-port PORT says in one line whether the port is
// taken, and serves nothing. With QB_SERVE_LOG=1 in the environment it
// prints "served NAME BYTES" for every file it has sent, BYTES as sent
// (the tests count what the page transfers).
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.gz': 'application/gzip',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};
const encodings = [['br', '.br'], ['gzip', '.gz']];
const hashed = /\.[0-9a-f]{10}\.[a-z]+$/;
const forever = 'public, max-age=31536000, immutable';
const headersMs = 10000;
const limit = (name, fallback) => (/^[1-9][0-9]*$/.test(process.env[name] || '') ? Number(process.env[name]) : fallback);
const perClient = limit('QB_SERVE_PER_CLIENT', 64);
const total = limit('QB_SERVE_TOTAL', 2048);
const longestLine = 8192;

function fail(line, status = 1) {
  console.error(`serve.mjs: ${line}`);
  process.exit(status);
}

const args = process.argv.slice(2);
const tryOnly = args[0] === '--try-port';
if (tryOnly) args.shift();
const [dir, portText = '0'] = tryOnly ? ['', ...args] : args;
if (!dir && !tryOnly) fail('usage: node web/serve.mjs DIR [PORT], or --try-port PORT', 2);
if (!/^[0-9]{1,5}$/.test(portText) || Number(portText) > 65535)
  fail(`PORT ${portText || '(empty)'}: not a port number from 0 to 65535 (0 takes a free one)`, 2);
const port = Number(portText);

function listenFailed(e) {
  if (e.code === 'EADDRINUSE') fail(`port ${port} is in use; PORT=... picks another (0 takes a free one)`);
  fail(`cannot listen on 127.0.0.1:${port}: ${e.message}`);
}

if (tryOnly) {
  const probe = net.createServer();
  probe.on('error', listenFailed);
  probe.listen(port, '127.0.0.1', () => probe.close());
} else {
  serve();
}

function serve() {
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
    const real = await inside(name);
    return real ? { real, type: types[path.extname(name)], name } : { status: 404 };
  }

  // The real path of a name in the folder, when it lies in the folder.
  async function inside(name) {
    let real;
    try {
      real = await fs.promises.realpath(path.join(root, name));
    } catch {
      return null;
    }
    const within = path.relative(root, real);
    if (within === '' || within.split(path.sep)[0] === '..' || path.isAbsolute(within)) return null;
    return real;
  }

  // A regular file opened, or null: opened without following a link (the
  // path is already the real one) and without waiting on a FIFO.
  async function openRegular(real) {
    const { O_RDONLY, O_NONBLOCK, O_NOFOLLOW } = fs.constants;
    let handle;
    try {
      handle = await fs.promises.open(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      const stat = await handle.stat();
      if (stat.isFile()) return { handle, size: stat.size };
    } catch {
      // not there, or not to be read
    }
    await handle?.close().catch(() => {});
    return null;
  }

  // The encodings the request takes, by its Accept-Encoding (q=0 refuses).
  function accepted(req) {
    const taken = new Set();
    for (const part of String(req.headers['accept-encoding'] || '').split(',')) {
      const [coding, ...options] = part.trim().toLowerCase().split(';');
      const q = options.map((o) => o.trim()).find((o) => o.startsWith('q='));
      if (q && !(Number(q.slice(2)) > 0)) continue;
      taken.add(coding.trim());
    }
    return taken;
  }

  // The file to send for a found name: its compressed twin where the
  // browser takes it, else the file itself.
  async function chooseFile(found, req) {
    const taken = accepted(req);
    for (const [coding, suffix] of encodings) {
      if (!taken.has(coding)) continue;
      const real = await inside(found.name + suffix);
      const file = real && (await openRegular(real));
      if (file) return { ...file, coding };
    }
    const file = await openRegular(found.real);
    return file && { ...file, coding: '' };
  }

  // The page's own policy, from its <meta>, with what a header alone can
  // say: which pages may frame it.
  async function policyOf(real) {
    const text = await fs.promises.readFile(real, 'latin1').catch(() => '');
    const meta = text.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)"/i);
    return `${meta ? `${meta[1]}; ` : ''}frame-ancestors 'self'`;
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
    const file = found.real && (await chooseFile(found, req));
    if (!file) {
      res.writeHead(found.status || 404, { 'Content-Length': 0 }).end();
      return;
    }
    const headers = {
      'Content-Type': found.type,
      'Content-Length': file.size,
      'Cache-Control': hashed.test(found.name) ? forever : 'no-cache',
      Vary: 'Accept-Encoding',
    };
    if (file.coding) headers['Content-Encoding'] = file.coding;
    if (path.extname(found.name) === '.html') headers['Content-Security-Policy'] = await policyOf(found.real);
    res.writeHead(200, headers);
    if (req.method === 'HEAD') {
      await file.handle.close();
      res.end();
      return;
    }
    // Read as the client takes it: at most a stream's buffer ahead.
    const stream = file.handle.createReadStream({ start: 0, autoClose: true });
    pipeline(stream, res, (err) => {
      if (!err && process.env.QB_SERVE_LOG === '1') console.log(`served ${found.name} ${file.size}`);
    });
  }

  const server = http.createServer({ headersTimeout: headersMs, requestTimeout: 0, connectionsCheckingInterval: 1000 }, (req, res) => {
    arrived(req.socket);
    answer(req, res).catch((e) => {
      console.error(`serve.mjs: ${req.method} ${req.url}: ${e.message}`);
      if (!res.headersSent) res.writeHead(500, { 'Content-Length': 0 });
      res.end();
    });
  });

  const refuse = (socket, status) => {
    socket.on('error', () => {});
    socket.end(`HTTP/1.1 ${status}\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    // Closed whether or not the client reads the answer.
    setTimeout(() => socket.destroy(), 1000).unref();
  };
  server.on('connect', (req, socket) => refuse(socket, '405 Method Not Allowed'));

  // Open connections by client, and those whose first request has not
  // come whole yet, oldest first.
  const clients = new Map();
  const waiting = new Set();
  let open = 0;
  function arrived(socket) {
    if (!waiting.delete(socket)) return;
    clearTimeout(socket.qbDeadline);
  }

  // A connection's first request line is looked at before the HTTP parser
  // has it: without a version (HTTP/0.9, "GET /") the parser would wait
  // for more for ever.
  const front = net.createServer((socket) => {
    socket.on('error', () => {});
    const client = socket.remoteAddress;
    if ((clients.get(client) || 0) >= perClient) return refuse(socket, '503 Service Unavailable');
    if (open >= total) {
      const oldest = waiting.values().next().value;
      if (!oldest) return refuse(socket, '503 Service Unavailable');
      oldest.destroy();
      arrived(oldest);
    }
    open++;
    clients.set(client, (clients.get(client) || 0) + 1);
    waiting.add(socket);
    socket.qbDeadline = setTimeout(() => socket.destroy(), headersMs);
    socket.once('close', () => {
      arrived(socket);
      open--;
      const left = clients.get(client) - 1;
      if (left) clients.set(client, left);
      else clients.delete(client);
    });
    let first = Buffer.alloc(0);
    const look = (chunk) => {
      first = Buffer.concat([first, chunk]);
      const end = first.indexOf('\n');
      if (end < 0 && first.length <= longestLine) return;
      socket.off('data', look);
      socket.pause();
      const line = first.subarray(0, end < 0 ? first.length : end).toString('latin1').trim();
      if (end < 0 || end > longestLine) return refuse(socket, /^[A-Z]+ /.test(line) ? '414 URI Too Long' : '400 Bad Request');
      if (/^[A-Z]+ \S+$/.test(line)) return refuse(socket, '505 HTTP Version Not Supported');
      socket.unshift(first);
      server.emit('connection', socket);
      socket.resume();
    };
    socket.on('data', look);
  });

  front.on('error', listenFailed);
  front.listen(port, '127.0.0.1', () => {
    console.log(`serving ${root} at http://127.0.0.1:${front.address().port}/`);
  });
}
