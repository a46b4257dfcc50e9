// web/serve.mjs as a program, on a folder the test writes: what it answers
// to each request of a table, malformed ones included, with / answering
// after every one; and the one line it says when it cannot start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const serveScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'serve.mjs');
const index = '<!doctype html><title>served</title>\n';

let scratch, site, server, port;

// The served folder, and beside it what must never be served from it.
function writeFolder() {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-serve-'));
  site = path.join(scratch, 'site');
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, 'index.html'), index);
  fs.writeFileSync(path.join(site, 'page.js'), 'let x = 1;\n');
  fs.writeFileSync(path.join(site, '.hidden.js'), 'hidden\n');
  fs.writeFileSync(path.join(scratch, 'secret.txt'), 'beside the folder\n');
  fs.symlinkSync(path.join(scratch, 'secret.txt'), path.join(site, 'leak.txt'));
  fs.symlinkSync('/etc/hostname', path.join(site, 'hostname.txt'));
  fs.symlinkSync('index.html', path.join(site, 'alias.html'));
  fs.mkdirSync(path.join(site, 'folder.js'));
  fs.mkdirSync(path.join(site, 'sub'));
  fs.writeFileSync(path.join(site, 'sub', 'inner.js'), 'inner\n');
  spawnSync('mkfifo', [path.join(site, 'fifo.js')]);
  // A file named by its hash, with its compressed twins, and a large one.
  fs.writeFileSync(path.join(site, 'code.0123456789.js'), hashedCode);
  fs.writeFileSync(path.join(site, 'code.0123456789.js.gz'), zlib.gzipSync(hashedCode));
  fs.writeFileSync(path.join(site, 'code.0123456789.js.br'), zlib.brotliCompressSync(hashedCode));
  fs.writeFileSync(path.join(site, 'large.abcdef0123.wasm'), Buffer.alloc(largeBytes, 7));
}

const hashedCode = Buffer.from('export const words = "the same words, again and again";\n'.repeat(200));
const largeBytes = 8 << 20;

// Resolves to the port once the server says where it serves.
function start(args) {
  return new Promise((resolve, reject) => {
    server = spawn(process.execPath, [serveScript, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
    server.stdout.setEncoding('utf8');
    let said = '';
    server.stdout.on('data', (text) => {
      said += text;
      const m = said.match(/at http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}) before it served`)));
  });
}

// One request with its path sent as written, unnormalised.
function request(method, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, agent: false, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, raw: Buffer.concat(chunks), body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.on('close', () => reject(new Error(`${method} ${target}: the connection closed before a whole answer`)));
    req.end();
  });
}

before(async () => {
  writeFolder();
  port = await start([site, '0']);
});

after(() => {
  server?.kill();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('every request answered as it should be, and / still answers after each', async () => {
  const cases = [
    // [method, path, status, body expected (for 200)]
    ['GET', '/', 200, index],
    ['GET', '/index.html', 200, index],
    ['GET', '/page.js', 200, 'let x = 1;\n'],
    ['GET', '/alias.html', 200, index],
    ['GET', '/%70age.js', 200, 'let x = 1;\n'],
    ['GET', '/%', 400],
    ['GET', '/%zz.html', 400],
    ['GET', '/%E0%A4%A', 400],
    ['GET', '/%C0%AF.html', 400],
    ['GET', '/index.html%00.js', 400],
    ['GET', '/%00', 400],
    ['GET', '/leak.txt', 404],
    ['GET', '/hostname.txt', 404],
    ['GET', '/fifo.js', 404],
    ['GET', '/folder.js', 404],
    ['GET', '/sub/inner.js', 404],
    ['GET', '/sub%2finner.js', 404],
    ['GET', '/../secret.txt', 404],
    ['GET', '/%2e%2e%2fsecret.txt', 404],
    ['GET', '/.hidden.js', 404],
    ['GET', '/missing.js', 404],
    ['GET', '/index.php', 404],
    ['POST', '/', 405],
    ['PUT', '/page.js', 405],
    ['DELETE', '/page.js', 405],
    ['OPTIONS', '*', 405],
    ['PATCH', '/%', 405],
  ];
  for (const [method, target, status, body] of cases) {
    const what = `${method} ${target}`;
    const r = await request(method, target);
    assert.equal(r.status, status, what);
    if (status === 200) {
      assert.equal(r.body, body, what);
      assert.equal(r.headers['content-length'], String(Buffer.byteLength(body)), what);
    }
    if (status === 405) assert.equal(r.headers.allow, 'GET, HEAD', what);
    const root = await request('GET', '/');
    assert.equal(root.status, 200, `/ after ${what}`);
    assert.equal(root.body, index, `/ after ${what}`);
  }
  assert.equal(server.exitCode, null, 'the server serves on');
});

test('HEAD gives the headers of GET, Content-Length included, and no body', async () => {
  for (const target of ['/', '/page.js']) {
    const get = await request('GET', target);
    const head = await request('HEAD', target);
    assert.equal(head.status, 200, target);
    assert.equal(head.body, '', target);
    assert.equal(head.headers['content-length'], String(Buffer.byteLength(get.body)), target);
    assert.equal(head.headers['content-type'], get.headers['content-type'], target);
  }
  assert.equal((await request('HEAD', '/leak.txt')).status, 404);
});

test('a server that cannot start says why in one line and ends with a failure', async () => {
  // A port in use, held by this process for the case.
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  const busy = holder.address().port;
  const file = path.join(site, 'index.html');
  const cases = [
    // [name, arguments, what the line says]
    ['a port in use', [site, String(busy)], `serve.mjs: port ${busy} is in use; PORT=... picks another`],
    ['a port not a number', [site, 'eighty'], 'serve.mjs: PORT eighty: not a port number from 0 to 65535'],
    ['a port out of range', [site, '70000'], 'serve.mjs: PORT 70000: not a port number from 0 to 65535'],
    ['a negative port', [site, '-1'], 'serve.mjs: PORT -1: not a port number'],
    ['an empty port', [site, ''], 'serve.mjs: PORT (empty): not a port number'],
    ['a missing folder', [path.join(scratch, 'nowhere'), '0'], `serve.mjs: ${path.join(scratch, 'nowhere')}: no such folder`],
    ['a file instead of a folder', [file, '0'], `serve.mjs: ${file}: not a folder`],
    ['no folder', [], 'serve.mjs: usage: node web/serve.mjs DIR [PORT], or --try-port PORT'],
  ];
  try {
    for (const [name, args, said] of cases) {
      const run = spawnSync(process.execPath, [serveScript, ...args], { encoding: 'utf8', timeout: 60000 });
      assert.notEqual(run.status, 0, name);
      assert.notEqual(run.status, null, `${name}: ended by itself`);
      const lines = run.stderr.split('\n').filter((line) => line !== '');
      assert.equal(lines.length, 1, `${name}: one line, not ${JSON.stringify(run.stderr)}`);
      assert.ok(lines[0].startsWith(said), `${name}: ${lines[0]}`);
    }
  } finally {
    holder.close();
  }
});

test('a compressed twin is sent to a browser that takes it, with Vary; hashed names are kept a year, the rest asked afresh', async () => {
  const cases = [
    // [Accept-Encoding, Content-Encoding sent]
    [undefined, undefined],
    ['gzip, deflate, br', 'br'],
    ['gzip', 'gzip'],
    ['br;q=0, gzip', 'gzip'],
    ['GZIP;q=0.5', 'gzip'],
    ['gzip;q=0, br;q=0', undefined],
    ['identity', undefined],
    ['deflate', undefined],
  ];
  for (const [accepts, coding] of cases) {
    const r = await request('GET', '/code.0123456789.js', accepts ? { 'accept-encoding': accepts } : {});
    const what = `Accept-Encoding: ${accepts}`;
    assert.equal(r.status, 200, what);
    assert.equal(r.headers['content-encoding'], coding, what);
    assert.equal(r.headers.vary, 'Accept-Encoding', what);
    assert.equal(r.headers['content-length'], String(r.raw.length), what);
    const body = coding === 'br' ? zlib.brotliDecompressSync(r.raw) : coding === 'gzip' ? zlib.gunzipSync(r.raw) : r.raw;
    assert.ok(body.equals(hashedCode), what);
    assert.equal(r.headers['cache-control'], 'public, max-age=31536000, immutable', what);
  }
  for (const target of ['/', '/index.html', '/page.js']) assert.equal((await request('GET', target, { 'accept-encoding': 'gzip' })).headers['cache-control'], 'no-cache', target);
  const head = await request('HEAD', '/code.0123456789.js', { 'accept-encoding': 'br' });
  assert.equal(head.headers['content-length'], String(fs.statSync(path.join(site, 'code.0123456789.js.br')).size));
});

// A request on a raw connection; resolves to all that came back once the
// server closed it (or after 5 s).
function raw(text) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(text));
    let said = '';
    socket.setEncoding('latin1');
    socket.on('data', (d) => { said += d; });
    const timer = setTimeout(() => socket.destroy(), 5000);
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(said);
    });
    socket.on('error', () => {});
  });
}

// The page's policy as a header too, with what only a header can say.
test('a page is sent with its own Content-Security-Policy and frame-ancestors as a header', async () => {
  const policy = "default-src 'none'; script-src 'self' 'sha256-AAAA'";
  fs.writeFileSync(path.join(site, 'policy.html'), `<!doctype html><meta http-equiv="Content-Security-Policy" content="${policy}"><title>p</title>\n`);
  try {
    assert.equal((await request('GET', '/policy.html')).headers['content-security-policy'], `${policy}; frame-ancestors 'self'`);
    assert.equal((await request('GET', '/')).headers['content-security-policy'], "frame-ancestors 'self'");
    assert.equal((await request('GET', '/page.js')).headers['content-security-policy'], undefined);
  } finally {
    fs.rmSync(path.join(site, 'policy.html'));
  }
});

test('CONNECT and a request without an HTTP version are answered with a status line', async () => {
  assert.match(await raw('CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n'), /^HTTP\/1\.1 405 Method Not Allowed\r\n/);
  assert.match(await raw('GET /\r\n'), /^HTTP\/1\.1 505 HTTP Version Not Supported\r\n/);
  assert.match(await raw(`GET /${'a'.repeat(65536)}.js HTTP/1.1\r\nHost: x\r\n\r\n`), /^HTTP\/1\.1 414 URI Too Long\r\n/);
  assert.match(await raw('GET /index.html HTTP/1.0\r\n\r\n'), /^HTTP\/1\.1 200 OK\r\n[^]*<title>served<\/title>/);
  assert.equal((await request('GET', '/')).status, 200);
});

// A connection from a loopback address of the caller's (all of 127/8 is
// this machine), its request sent as far as `text` and no further.
function halfSent(text, from = '127.0.0.2') {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress: from });
  socket.on('error', () => {});
  socket.on('connect', () => socket.write(text));
  socket.gone = new Promise((resolve) => socket.on('close', () => resolve(Date.now())));
  socket.on('end', () => socket.destroy());
  return socket;
}

test('a request whose headers have not come whole in 10 s is closed, however slowly they come, and / answers meanwhile', { timeout: 30000 }, async () => {
  const started = Date.now();
  const slow = [
    halfSent('GET / HTT'),
    halfSent('GET / HTTP/1.1\r\nHost: x\r\n'),
    halfSent('G'),
    halfSent('GET / HTTP/1.1\r\n'),
  ];
  // One more byte of its headers every second.
  const drip = halfSent('GET / HTTP/1.1\r\n');
  const dripping = setInterval(() => drip.write('X'), 1000);
  try {
    assert.equal((await request('GET', '/')).status, 200);
    const closed = await Promise.all([...slow, drip].map((s) => s.gone));
    for (const at of closed) {
      const after = (at - started) / 1000;
      assert.ok(after >= 9.5 && after < 12.5, `closed after ${after.toFixed(1)} s`);
    }
  } finally {
    clearInterval(dripping);
    for (const s of [...slow, drip]) s.destroy();
  }
});

// 20 000 half-sent requests: from one client (past its 64 connections
// each is answered 503 and closed), then from 400 clients of 50 each (past
// 2048 in all the oldest still waiting is closed for the newest); a new
// visitor is answered meanwhile, and the server still holds no more than
// its bound of them.
test('new visitors are served while 20 000 half-sent requests wait', { timeout: 60000 }, async () => {
  const visit = async () => {
    const t = Date.now();
    assert.equal((await request('GET', '/')).status, 200);
    return Date.now() - t;
  };
  for (const spread of [1, 400]) {
    const held = [];
    let refused = 0;
    for (let i = 0; i < 20000; i++) {
      const n = i % spread;
      const socket = halfSent('GET / HTTP/1.1\r\nHost: x\r\n', `127.0.${2 + Math.floor(n / 250)}.${(n % 250) + 1}`);
      socket.on('data', () => { refused++; });
      held.push(socket);
      // In steps, so that the closed ones give their descriptors back.
      if (i % 500 === 499) await new Promise((r) => setTimeout(r, 20));
    }
    try {
      await new Promise((r) => setTimeout(r, 500));
      // Answered at all: a server that held them all would leave it waiting
      // (the test's own time limit then fails it); how long it took is said.
      const took = await visit();
      console.log(`# a visitor beside 20 000 half-sent requests from ${spread} clients answered in ${took} ms`);
      // The closes reach this side as the test's own loop gets to them,
      // later on a busy machine: the count is read until it is within the
      // bound, for at most 10 s (a server that kept them would stay over).
      const bound = spread === 1 ? 64 : 2048;
      const openNow = () => held.filter((s) => !s.destroyed).length;
      const settled = () => openNow() <= bound && (spread !== 1 || refused >= 20000 - 64);
      for (const until = Date.now() + 10000; !settled() && Date.now() < until;)
        await new Promise((r) => setTimeout(r, 100));
      const open = openNow();
      assert.ok(open <= bound, `${open} of them held open from ${spread} clients`);
      if (spread === 1) assert.ok(refused >= 20000 - 64, `${refused} answered 503`);
    } finally {
      for (const s of held) s.destroy();
    }
  }
});

// The server's resident memory, from /proc.
function residentMiB() {
  const m = fs.readFileSync(`/proc/${server.pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
  return Number(m[1]) / 1024;
}

test('clients that ask for a large file and never read it hold a bounded memory, and / answers meanwhile', async () => {
  const before = residentMiB();
  const clients = [];
  const asked = 60;
  for (let i = 0; i < asked; i++) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.write('GET /large.abcdef0123.wasm HTTP/1.1\r\nHost: x\r\n\r\n');
    socket.pause();
    clients.push(socket);
  }
  try {
    // Until each has its answer begun: one byte of it read.
    await Promise.all(clients.map((socket) => new Promise((resolve) => {
      socket.once('readable', resolve);
      socket.resume();
      socket.once('data', () => socket.pause());
    })));
    await new Promise((r) => setTimeout(r, 500));
    const grown = residentMiB() - before;
    // Read whole for each, 60 x 8 MiB would be 480 MiB.
    assert.ok(grown < 96, `${asked} clients not reading an ${largeBytes >> 20} MiB file took the server from ${before.toFixed(0)} to ${(before + grown).toFixed(0)} MiB`);
    assert.equal((await request('GET', '/')).status, 200);
  } finally {
    for (const socket of clients) socket.destroy();
  }
});

test('--try-port says at once that a port is in use, and nothing of a free one', async () => {
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  try {
    const busy = spawnSync(process.execPath, [serveScript, '--try-port', String(holder.address().port)], { encoding: 'utf8' });
    assert.equal(busy.status, 1);
    assert.equal(busy.stderr, `serve.mjs: port ${holder.address().port} is in use; PORT=... picks another (0 takes a free one)\n`);
    const free = spawnSync(process.execPath, [serveScript, '--try-port', '0'], { encoding: 'utf8' });
    assert.deepEqual([free.status, free.stdout, free.stderr], [0, '', '']);
  } finally {
    holder.close();
  }
});
