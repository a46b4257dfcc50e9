// Serves the built page folder on 127.0.0.1, for trying it out and for the
// tests: node web/serve.mjs DIR PORT (port 0 takes a free one). Prints the
// address. Only files directly in DIR are served, nothing above or beside.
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

const [dir, portText] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node web/serve.mjs DIR [PORT]');
  process.exit(2);
}
const root = fs.realpathSync(dir);

const server = http.createServer((req, res) => {
  let name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname).replace(/^\/+/, '');
  if (name === '') name = 'index.html';
  if (name.includes('/') || name.startsWith('.') || !(path.extname(name) in types)) {
    res.writeHead(404).end();
    return;
  }
  fs.readFile(path.join(root, name), (err, data) => {
    if (err) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(name)], 'Cache-Control': 'no-cache' });
    res.end(req.method === 'HEAD' ? undefined : data);
    if (process.env.QB_SERVE_LOG === '1') console.log(`served ${name} ${req.method === 'HEAD' ? 0 : data.length}`);
  });
});

server.listen(Number(portText || 0), '127.0.0.1', () => {
  console.log(`serving ${root} at http://127.0.0.1:${server.address().port}/`);
});
