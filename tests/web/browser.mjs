// What the page's tests share: the built page served on 127.0.0.1 by
// web/serve.mjs, Debian's chromium started headless through puppeteer-core,
// every console line and every request of a page kept for the checks.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const build = path.resolve(root, process.env.QB_BUILD || 'build');
const require = createRequire(path.join(root, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');

// Starts the server on a free port; resolves to { url, served, stop },
// served growing with [name, bytes] of every file sent.
export function serve() {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath, [path.join(root, 'web', 'serve.mjs'), path.join(build, 'web'), '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, QB_SERVE_LOG: '1' },
    });
    server.stdout.setEncoding('utf8');
    let said = '';
    const served = [];
    let resolved = false;
    server.stdout.on('data', (text) => {
      said += text;
      const lines = said.split('\n');
      said = lines.pop();
      for (const line of lines) {
        const m = line.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
        if (m && !resolved) {
          resolved = true;
          resolve({ url: m[1], served, stop: () => server.kill() });
        }
        const s = line.match(/^served (\S+) (\d+)$/);
        if (s) served.push([s[1], Number(s[2])]);
      }
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}) before it served`)));
  });
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.QB_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
      '--autoplay-policy=no-user-gesture-required', '--window-size=1024,768',
      // Every other host unreachable: a page that needed one would fail its
      // tests, also for the worklet's requests, which the page's own
      // request events do not show.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
    defaultViewport: { width: 1024, height: 768 },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A new page whose console lines and requested addresses are kept.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.lines = [];
  page.requests = [];
  page.waiters = [];
  page.on('console', (msg) => {
    const text = msg.text();
    page.lines.push(text);
    for (const w of page.waiters.slice()) w(text);
  });
  page.on('pageerror', (err) => page.lines.push(`pageerror ${err.message}`));
  page.on('request', (req) => page.requests.push(req.url()));
  if (url) await page.goto(url);
  return page;
}

// The first console line, from line number `since` on, that starts with
// prefix; waits for it.
export function lineStarting(page, prefix, { since = 0, timeout = 600000 } = {}) {
  const found = page.lines.slice(since).find((l) => l.startsWith(prefix));
  if (found) return Promise.resolve(found);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${prefix}" line; the page said:\n${page.lines.slice(-20).join('\n')}`)), timeout);
    const w = (text) => {
      if (text.startsWith(prefix) || text.startsWith('qb-error') || text.startsWith('pageerror')) {
        clearTimeout(timer);
        page.waiters.splice(page.waiters.indexOf(w), 1);
        if (text.startsWith(prefix)) resolve(text);
        else reject(new Error(text));
      }
    };
    page.waiters.push(w);
  });
}

export function nativeHashes() {
  const text = fs.readFileSync(path.join(build, 'web-native.hashes'), 'utf8');
  return text.trim().split('\n').map((l) => l.split(' ')[1]);
}

// launch(), with the caller's Chromium switches after its own (of a switch
// given twice, Chromium takes the last), for a browser set otherwise, such
// as one that wants a press before it plays sound.
export async function launchWithSwitches(switches) {
  const plain = puppeteer.launch;
  puppeteer.launch = (options) => plain.call(puppeteer, { ...options, args: [...(options.args || []), ...switches] });
  try {
    return await launch();
  } finally {
    delete puppeteer.launch;
    if (puppeteer.launch !== plain) puppeteer.launch = plain;
  }
}

// web/serve.mjs on a folder of the caller's (a damaged copy of the page,
// say); resolves to { url, stop }.
export function serveFolder(dir) {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath, [path.join(root, 'web', 'serve.mjs'), dir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    server.stdout.setEncoding('utf8');
    let said = '';
    server.stdout.on('data', (text) => {
      said += text;
      const m = said.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve({ url: m[1], stop: () => server.kill() });
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}) before it served`)));
  });
}
