// What the page's tests share: the built page served on 127.0.0.1 by
// web/serve.mjs, a browser engine started headless, every console line and
// every request of a page kept for the checks.
//
// The engine is QB_ENGINE's (chromium when unset): Debian's chromium and
// firefox-esr through puppeteer-core (CDP and WebDriver BiDi), WebKitGTK's
// MiniBrowser through WebKitWebDriver and selenium-webdriver, on an Xvfb
// display of its own. make test-web runs every test file once per engine
// of QB_ENGINES. Firefox and WebKit play their sound into a null sink of a
// private PulseAudio server: with no sound output Firefox never starts an
// AudioContext. Every server, display and profile is the test run's child,
// in a folder of its own, removed when the browser closes.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const build = path.resolve(root, process.env.QB_BUILD || 'build');
const require = createRequire(path.join(root, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');
export const puppeteerModule = () => puppeteer;

export const engines = ['chromium', 'firefox', 'webkit'];
// This machine under a name that is not a loopback name (Chromium maps it
// with launchWithSwitches(otherNameSwitches), Firefox always).
export const otherName = 'quellbrook.test';
export const otherNameSwitches = [`--host-resolver-rules=MAP ${otherName} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`];
export const engine = process.env.QB_ENGINE || 'chromium';
if (!engines.includes(engine)) throw new Error(`QB_ENGINE=${engine}: the engines are ${engines.join(', ')}`);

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

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves to check()'s first truthy answer, asked every 50 ms.
export async function waitFor(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`${what} did not come up`);
    await sleep(50);
  }
}

// A child process that dies with the test run; stop() ends it and waits.
function child(command, args, options) {
  const proc = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
  proc.said = '';
  proc.stderr?.setEncoding('utf8');
  proc.stderr?.on('data', (t) => { proc.said = (proc.said + t).slice(-4000); });
  proc.stop = () => new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
    proc.once('exit', resolve);
    proc.kill();
  });
  return proc;
}

// A PulseAudio server with one null sink, reachable only through its own
// socket in folder; the null sink takes sound at the pace of the clock.
async function startSoundServer(folder) {
  const socket = path.join(folder, 'pulse-native');
  const env = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, XDG_CONFIG_HOME: folder, PULSE_RUNTIME_PATH: folder };
  const server = child('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes', '--log-target=stderr',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '-L', 'module-null-sink sink_name=quellbrook rate=44100',
  ], { env });
  await waitFor('the PulseAudio server', () => {
    if (server.exitCode !== null) throw new Error(`pulseaudio ended: ${server.said}`);
    return fs.existsSync(socket);
  });
  server.address = `unix:${socket}`;
  return server;
}

// An Xvfb display of its own: Xvfb picks a free number and writes it.
async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  xvfb.stop = () => new Promise((resolve) => {
    if (xvfb.exitCode !== null || xvfb.signalCode !== null) return resolve();
    xvfb.once('exit', resolve);
    xvfb.kill();
  });
  let said = '';
  xvfb.stdio[3].setEncoding('utf8');
  xvfb.stdio[3].on('data', (t) => { said += t; });
  await waitFor('Xvfb', () => {
    if (xvfb.exitCode !== null) throw new Error('Xvfb ended');
    return said.includes('\n');
  });
  xvfb.display = `:${said.trim()}`;
  return xvfb;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Launches the engine (QB_ENGINE's by default); the browser's close() also
// ends its servers and removes its folder. options.patience: in webkit, how
// long (ms) a WebDriver command may go unanswered (2 minutes).
// options.pulseServer: a sound server of the caller's (PULSE_SERVER's
// form) that the engine really plays into, Chromium too, rather than the
// private one (Chromium: muted).
export async function launch(name = engine, options = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `qb-${name}-`));
  const helpers = [];
  let browser;
  const soundServer = async () => {
    if (options.pulseServer) return options.pulseServer;
    const server = await startSoundServer(folder);
    helpers.push(server);
    return server.address;
  };
  try {
    if (name === 'chromium') browser = await launchChromium(folder, options.pulseServer);
    else if (name === 'firefox') {
      browser = await launchFirefox(folder, await soundServer());
    } else if (name === 'webkit') {
      const sound = await soundServer();
      const display = await startDisplay();
      helpers.push(display);
      browser = await launchWebKit(folder, sound, display.display, options);
    } else throw new Error(`no engine ${name}`);
  } catch (err) {
    for (const h of helpers.reverse()) await h.stop();
    fs.rmSync(folder, { recursive: true, force: true });
    throw err;
  }
  browser.engine = name;
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    for (const h of helpers.reverse()) await h.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  };
  return browser;
}

// Headless, puppeteer mutes Chromium (--mute-audio), which then plays
// into no device at all; given a sound server, it is left unmuted and
// pointed there.
function launchChromium(profile, soundServer) {
  return puppeteer.launch({
    executablePath: process.env.QB_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    ...(soundServer ? { ignoreDefaultArgs: ['--mute-audio'], env: { ...process.env, PULSE_SERVER: soundServer } } : {}),
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
      '--autoplay-policy=no-user-gesture-required', '--window-size=1024,768',
      // Every other host unreachable: a page that needed one would fail its
      // tests, also for the music worker's requests, which the page's own
      // request events do not show.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
    defaultViewport: { width: 1024, height: 768 },
  });
}

function launchFirefox(folder, soundServer) {
  const profile = path.join(folder, 'profile');
  fs.mkdirSync(profile);
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.QB_FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    userDataDir: profile,
    env: { ...process.env, PULSE_SERVER: soundServer, HOME: folder, XDG_RUNTIME_DIR: folder },
    extraPrefsFirefox: {
      // Sound may start without a gesture, as chromium's autoplay policy
      // above lets it.
      'media.autoplay.default': 0,
      'media.autoplay.block-webaudio': false,
      // Every other host unreachable: all but this machine goes to a
      // proxy that is not there.
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1',
      'network.proxy.http_port': 9,
      'network.proxy.ssl': '127.0.0.1',
      'network.proxy.ssl_port': 9,
      'network.proxy.allow_hijacking_localhost': false,
      'network.proxy.no_proxies_on': `127.0.0.1, ${otherName}`,
      // A name for this machine that is no loopback name: a page there is
      // no secure context, as one from another machine over plain http.
      'network.dns.localDomains': otherName,
    },
    defaultViewport: { width: 1024, height: 768 },
  });
}

const webkitKeys = { Space: ' ', Escape: '\uE00C', Enter: '\uE007', Tab: '\uE004', ArrowLeft: '\uE012', ArrowRight: '\uE014', ArrowUp: '\uE013', Home: '\uE011', Shift: '\uE008', Control: '\uE009' };

// How long a WebDriver command may go unanswered before WebKit is taken as
// lost: a command whose browser has gone may never be answered.
const webkitPatience = 120000;

async function launchWebKit(folder, soundServer, display, { patience = webkitPatience } = {}) {
  const { Builder, By } = require('selenium-webdriver');
  const env = {
    ...process.env, DISPLAY: display, PULSE_SERVER: soundServer,
    HOME: folder, XDG_RUNTIME_DIR: folder, XDG_CACHE_HOME: path.join(folder, 'cache'),
    XDG_DATA_HOME: path.join(folder, 'data'), XDG_CONFIG_HOME: path.join(folder, 'config'),
  };
  const binary = process.env.QB_MINIBROWSER || fs.readdirSync('/usr/lib', { withFileTypes: true })
    .map((d) => path.join('/usr/lib', d.name, 'webkit2gtk-4.1', 'MiniBrowser')).find((p) => fs.existsSync(p));
  if (!binary) throw new Error('no MiniBrowser in /usr/lib/*/webkit2gtk-4.1 (libwebkit2gtk-4.1-0)');
  const wrapper = browserWrapper(folder, binary);
  let session = await startWebKitSession(env, folder, patience);
  let proxy;
  try {
    proxy = await startProbeProxy();
  } catch (err) {
    await session.stop();
    throw err;
  }

  // WebKitWebDriver holds one session at a time: a page a test left open
  // (it failed) is closed before the next. A driver whose browser was lost
  // is ended, and the next page gets a new one.
  let open = null;
  return {
    // pageLoad: the session's page-load strategy, 'normal' unless told
    // ('none': opening a page returns at once, for a page whose load a
    // stalled file holds).
    async newPage({ pageLoad = 'normal' } = {}) {
      await open?.close().catch(() => {});
      if (session.lost) {
        await session.stop();
        session = await startWebKitSession(env, folder, patience);
        process.stderr.write('WebKit: a new WebKitWebDriver for the next page, after the loss above\n');
      }
      const driver = await session.command('the new session', () => new Builder().usingServer(session.url)
        .usingHttpAgent(session.agent).withCapabilities({
          browserName: 'MiniBrowser',
          pageLoadStrategy: pageLoad,
          'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', '--autoplay-policy=allow'] },
        }).build());
      session.browserPid = session.newestBrowser();
      open = new WebKitPage(driver, session, proxy, By);
      await open.run('sizing the window', () => driver.manage().window().setRect({ x: 0, y: 0, width: 1024, height: 768 }));
      // A call the adapter lacks says so, rather than "not a function".
      return new Proxy(open, {
        get(page, name) {
          if (name in page || typeof name !== 'string' || name === 'then') return page[name];
          return () => { throw new Error(`page.${name}() is not driven in webkit here: add it to WebKitPage in tests/web/browser.mjs, or skip the test there`); };
        },
      });
    },
    async close() {
      await open?.close().catch(() => {});
      await session.stop();
      await proxy.stop();
    },
    // The process id of the open page's MiniBrowser, and of its driver.
    processes: () => ({ browser: session.browserPid, driver: session.driver.pid }),
  };
}

// MiniBrowser through a script of the run's own that writes down, in
// folder/minibrowser.log, each browser's process id as it starts and its
// exit status as it ends (128 + the signal where a signal ended it):
// WebKitWebDriver reports neither.
function browserWrapper(folder, binary) {
  const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  const log = quote(path.join(folder, 'minibrowser.log'));
  const file = path.join(folder, 'minibrowser');
  fs.writeFileSync(file, [
    '#!/bin/sh',
    `${quote(binary)} "$@" &`,
    'child=$!',
    `echo "start $child" >> ${log}`,
    'trap \'kill -TERM $child 2>/dev/null\' TERM HUP INT',
    'wait $child; status=$?',
    // A signal the script traps ends its wait before the browser's end.
    'while kill -0 $child 2>/dev/null; do wait $child; status=$?; done',
    `echo "end $child $status" >> ${log}`,
    'exit $status',
    '',
  ].join('\n'), { mode: 0o755 });
  return file;
}

function exitStatus(code, signal) {
  if (signal) return `was ended by ${signal}`;
  const name = code > 128 && Object.keys(os.constants.signals).find((n) => os.constants.signals[n] === code - 128);
  return name ? `was ended by ${name} (exit status ${code})` : `exited with status ${code}`;
}

// One WebKitWebDriver, in a process group of its own that its browsers and
// their WebKit processes share, so that stopping it ends them all in
// whatever state they are. Once its browser is lost (MiniBrowser ended
// under a page, the driver ended, or a command went unanswered), the loss
// is written to stderr with the last words of the driver and the browser,
// every command waiting or to come fails at once with it, and the driver
// and its browsers are ended.
async function startWebKitSession(env, folder, patience) {
  const port = await freePort();
  const driver = child(process.env.QB_WEBKITDRIVER || 'WebKitWebDriver', [`--port=${port}`], { env, detached: true });
  const group = (signal) => { try { process.kill(-driver.pid, signal); } catch { /* all gone */ } };
  const log = path.join(folder, 'minibrowser.log');
  const browsers = () => { try { return fs.readFileSync(log, 'utf8'); } catch { return ''; } };
  let rejectLost;
  const s = {
    url: `http://127.0.0.1:${port}`, driver, patience, agent: new http.Agent(), lost: null,
    lostPromise: new Promise((resolve, reject) => { rejectLost = reject; }),
    browserPid: 0, quitting: false, closing: false, pending: new Map(), doing: '',
  };
  s.lostPromise.catch(() => {});
  s.newestBrowser = () => Number([...browsers().matchAll(/^start (\d+)$/gm)].pop()?.[1] || 0);
  s.lose = (reason) => {
    if (s.lost || s.closing) return;
    const words = driver.said.trim().split('\n').slice(-15).map((l) => `  ${l}`).join('\n');
    s.lost = new Error(`WebKit lost: ${reason}; the last command: ${s.doing || 'none'}; the last words of WebKitWebDriver and MiniBrowser:\n${words}`);
    process.stderr.write(`${s.lost.message}\n`);
    for (const [reject, timer] of s.pending) {
      clearTimeout(timer);
      reject(s.lost);
    }
    s.pending.clear();
    rejectLost(s.lost);
    s.agent.destroy();
    group('SIGKILL');
  };
  s.check = () => {
    if (!s.browserPid || s.quitting) return;
    const end = browsers().match(new RegExp(`^end ${s.browserPid} (\\d+)$`, 'm'));
    if (end) s.lose(`MiniBrowser (pid ${s.browserPid}) ${exitStatus(Number(end[1]))}`);
  };
  const watch = setInterval(s.check, 250);
  driver.on('exit', (code, signal) => s.lose(`WebKitWebDriver (pid ${driver.pid}) ${exitStatus(code, signal)}`));

  // WebDriver takes one command at a time; each is given up after
  // `patience`, which also takes the browser as lost.
  s.command = (what, call) => {
    if (s.lost) return Promise.reject(s.lost);
    return new Promise((resolve, reject) => {
      s.doing = what;
      s.pending.set(reject, setTimeout(() => s.lose(`no answer in ${patience / 1000} s`), patience));
      Promise.resolve().then(call).then(resolve, async (err) => {
        // A browser that has just died fails the command before its end
        // is written down.
        if (s.browserPid && !s.quitting) {
          await sleep(1000);
          s.check();
        }
        reject(s.lost || err);
      }).finally(() => {
        clearTimeout(s.pending.get(reject));
        s.pending.delete(reject);
      });
    });
  };

  s.stop = () => new Promise((resolve) => {
    s.closing = true;
    clearInterval(watch);
    s.agent.destroy();
    const gone = () => {
      group('SIGKILL');  // whatever outlived the driver
      resolve();
    };
    if (driver.exitCode !== null || driver.signalCode !== null) return gone();
    const hard = setTimeout(() => group('SIGKILL'), 5000);
    driver.once('exit', () => {
      clearTimeout(hard);
      gone();
    });
    group('SIGTERM');
  });

  try {
    await waitFor('WebKitWebDriver', async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${driver.said}`);
      return fetch(`${s.url}/status`).then((r) => r.ok, () => false);
    });
  } catch (err) {
    await s.stop();
    throw err;
  }
  return s;
}

// Run before the page's own scripts in every page opened (WebKit's through
// its probe): each policy violation said as a line.
const cspWatch = `addEventListener('securitypolicyviolation', (e) => console.log('qb-csp ' + e.effectiveDirective + ' blocked ' + (e.blockedURI || 'inline') + ' in ' + (e.sourceFile || '') + ':' + e.lineNumber), true);`;

// Classic WebDriver has no console channel and runs no script before the
// page's own: a proxy in front of the page's server puts one at the top of
// index.html that keeps the page's console lines and errors for the test
// to collect, and runs the scripts a test gave for the next page opened.
function startProbeProxy() {
  const proxy = { scripts: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, proxy.target);
    // A navigation gets the probe with the scripts given for the next page
    // opened; the page as the service worker fetches it to keep, the probe
    // alone, so that it is one known page.
    const navigation = /^text\/html/.test(req.headers.accept || '');
    const forward = http.request(url, { method: req.method, headers: { ...req.headers, host: url.host } }, (up) => {
      const type = up.headers['content-type'] || '';
      const workerCode = /\/offline_worker\.[0-9a-f]{10}\.js$/.test(url.pathname);
      if (!type.startsWith('text/html') && !workerCode) {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
        return;
      }
      const chunks = [];
      up.on('data', (c) => chunks.push(c));
      up.on('end', async () => {
        // What the server sent, compressed or not, unpacked to be changed.
        const coding = up.headers['content-encoding'];
        let sent = Buffer.concat(chunks);
        if (coding === 'gzip') sent = zlib.gunzipSync(sent);
        else if (coding === 'br') sent = zlib.brotliDecompressSync(sent);
        let body;
        if (workerCode) {
          // The worker holds the page to its digest: the probed page's is
          // allowed beside the page's own, as the policy allows the probe.
          // The page this proxy last passed on where it is the worker's
          // build's: asked of the server again only where not, so that
          // what the server counts is the browser's own asking.
          const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
          const last = proxy.page && sent.toString('utf8').includes(`"./":["${sha(proxy.page)}"]`) ? proxy.page : null;
          const page = last || await new Promise((resolve) => {
            http.get(new URL('./', url), { headers: { host: url.host, 'accept-encoding': 'identity' } }, (r) => {
              const got = [];
              r.on('data', (c) => got.push(c));
              r.on('end', () => resolve(Buffer.concat(got)));
            }).on('error', () => resolve(null));
          });
          let text = sent.toString('utf8');
          if (page) text = text.replace(`"./":["${sha(page)}"]`, `"./":["${sha(page)}","${sha(probed(page, probeScript))}"]`);
          body = Buffer.from(text);
        } else {
          if (up.statusCode === 200) proxy.page = sent;
          body = probed(sent, navigation ? `${probeScript}\n${proxy.scripts.join('\n')}` : probeScript);
        }
        const headers = { ...up.headers, 'content-length': body.length };
        if (headers['content-security-policy']) headers['content-security-policy'] = allowProbe(headers['content-security-policy'], probeBodyOf(body));
        delete headers['content-encoding'];
        res.writeHead(up.statusCode, headers);
        res.end(body);
      });
    });
    forward.on('error', () => res.writeHead(502).end());
    req.pipe(forward);
  });
  proxy.stop = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    proxy.origin = `http://127.0.0.1:${server.address().port}`;
    resolve(proxy);
  }));
}

// The probe is the test's, as puppeteer's scripts run before the page's
// are: the page's own policy lets it run by its hash, and nothing else of
// the policy changes.
const allowProbe = (policy, probeBody) => (probeBody === null ? policy
  : policy.replace(/script-src /, `script-src 'sha256-${crypto.createHash('sha256').update(probeBody).digest('base64')}' `));
const probeBodyOf = (page) => {
  const m = page.toString('utf8').match(/^[\s\S]*?<head><script>([\s\S]*?)<\/script>/);
  return m ? m[1] : null;
};
function probed(page, probeBody) {
  return Buffer.from(page.toString('utf8').replace('<head>', `<head><script>${probeBody}</script>`)
    .replace(/(<meta http-equiv="Content-Security-Policy" content=")([^"]*)"/i, (m, head, policy) => `${head}${allowProbe(policy, probeBody)}"`));
}

const probeScript = `${cspWatch}\n(() => {
  const lines = window.__qbLines = [];
  const log = console.log.bind(console);
  console.log = (...words) => { lines.push(words.join(' ')); log(...words); };
  addEventListener('error', (e) => lines.push('pageerror ' + e.message));
  addEventListener('unhandledrejection', (e) => lines.push('pageerror ' + (e.reason && e.reason.message || e.reason)));
})();`;

// The calls of a puppeteer page that the tests make, over a WebDriver
// session: one session (one MiniBrowser) per page. Its lines and requests
// are collected every 100 ms, one collection at a time. `lost` rejects
// when the browser is lost.
class WebKitPage {
  constructor(driver, session, proxy, By) {
    this.driver = driver;
    this.session = session;
    this.lost = session.lostPromise;
    this.proxy = proxy;
    this.By = By;
    this.queue = Promise.resolve();
    // Declared here: the proxy around a page answers a name the page lacks
    // with a function, which close() would read as closed already.
    this.closed = false;
    this.keyboard = { press: (key) => this.run(`pressing ${key}`, () => driver.actions({ async: true }).sendKeys(webkitKeys[key] ?? key.replace(/^Key/, '').toLowerCase()).perform()) };
    this.seenResources = 0;
    this.listeners = { console: [], pageerror: [], request: [] };
    this.timer = setInterval(() => this.collect().catch(() => {}), 100);
  }

  run(what, call) {
    const result = this.queue.then(() => this.session.command(what + (this.opened ? ` on ${this.opened}` : ''), call));
    this.queue = result.catch(() => {});
    return result;
  }

  on(event, listener) { this.listeners[event].push(listener); }

  async collect() {
    if (!this.target || this.collecting || this.session.lost) return;
    this.collecting = true;
    try {
      const [lines, resources] = await this.run('collecting the page\'s lines', () => this.driver.executeScript(
        'return [window.__qbLines ? window.__qbLines.splice(0) : [], performance.getEntriesByType("resource").map((e) => e.name)]'));
      for (const line of lines) {
        if (line.startsWith('pageerror ')) this.listeners.pageerror.forEach((l) => l(new Error(line.slice(10))));
        else this.listeners.console.forEach((l) => l({ text: () => line }));
      }
      // Addresses as the page's server has them, not the proxy's.
      for (const name of resources.slice(this.seenResources)) {
        const url = name.startsWith(this.proxy.origin) ? this.target + name.slice(this.proxy.origin.length + 1) : name;
        this.listeners.request.forEach((l) => l({ url: () => url }));
      }
      this.seenResources = resources.length;
    } finally {
      this.collecting = false;
    }
  }

  async goto(url) {
    const target = new URL(url);
    this.target = target.origin + '/';
    this.proxy.target = this.target;
    this.seenResources = 0;
    this.opened = target.pathname + target.search;
    await this.run('opening the page', () => this.driver.get(this.proxy.origin + this.opened));
    this.proxy.scripts = [];
  }

  // The window's size; the page's is a little less, by its frame.
  setViewport({ width, height }) {
    return this.run('sizing the window', () => this.driver.manage().window().setRect({ width, height }));
  }

  // Minimized, the window's page is hidden (MiniBrowser's window is
  // unmapped, and its page gets no animation frames), and visible again
  // once restored: the driver switches between MiniBrowser's tabs without
  // selecting them, so this is how a page is hidden here.
  minimize() {
    return this.run('minimizing the window', () => this.driver.manage().window().minimize());
  }

  restore() {
    return this.run('restoring the window', () => this.driver.manage().window().setRect({ x: 0, y: 0, width: 1024, height: 768 }));
  }

  async evaluateOnNewDocument(fn, ...args) {
    this.proxy.scripts.push(`(${fn})(...${JSON.stringify(args)});`);
  }

  evaluate(fn, ...args) {
    return this.run('running a script', () => this.driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args));
  }

  async waitForFunction(fn, { timeout = 30000 } = {}, ...args) {
    return waitFor('the condition', () => this.evaluate(fn, ...args), timeout);
  }

  click(selector) {
    return this.run(`clicking ${selector}`, async () => this.driver.findElement(this.By.css(selector)).click());
  }

  async screenshot({ path: file }) {
    const png = await this.run('taking a screenshot', () => this.driver.takeScreenshot());
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
  }

  // The browser's ending here is no loss.
  async close() {
    if (this.closed) return;
    this.closed = true;
    clearInterval(this.timer);
    if (this.session.lost) return;
    await this.collect().catch(() => {});
    await this.run('closing the page', async () => {
      this.session.quitting = true;
      await this.driver.quit();
    }).finally(() => {
      this.session.quitting = false;
      this.session.browserPid = 0;
    });
  }
}

// A new page whose console lines and requested addresses are kept, and
// whose every Content-Security-Policy violation is a "qb-csp ..." line:
// the page's close() then fails with them, and so does any wait for a
// line after one. options.pageLoad 'none': goto() returns without waiting
// for the page's load (puppeteer's goto is not awaited for that; WebKit's
// WebDriver session is told so).
export async function openPage(browser, url, options = {}) {
  const page = await (browser.engine === 'webkit' ? browser.newPage(options) : browser.newPage());
  page.lines = [];
  page.violations = [];
  if (browser.engine !== 'webkit') await page.evaluateOnNewDocument(cspWatch);
  const close = page.close.bind(page);
  page.close = async () => {
    await close();
    if (page.violations.length) throw new Error(`the page broke its Content-Security-Policy:\n${page.violations.join('\n')}`);
  };
  page.requests = [];
  page.waiters = [];
  page.on('console', (msg) => {
    const text = msg.text();
    page.lines.push(text);
    if (text.startsWith('qb-csp ')) page.violations.push(text);
    for (const w of page.waiters.slice()) w(text);
  });
  page.on('pageerror', (err) => page.lines.push(`pageerror ${err.message}`));
  page.on('request', (req) => page.requests.push(req.url()));
  if (url) await page.goto(url);
  return page;
}

// Every node of the page's whole accessibility tree, root first, as the
// engine gives it to puppeteer (Chromium does; the others give none).
export async function accessibilityNodes(page) {
  const nodes = [];
  const walk = (n) => {
    nodes.push(n);
    (n.children || []).forEach(walk);
  };
  walk(await page.accessibility.snapshot({ interestingOnly: false }));
  return nodes;
}

// The first console line, from line number `since` on, that starts with
// prefix; waits for it.
export function lineStarting(page, prefix, { since = 0, timeout = 600000 } = {}) {
  const found = page.lines.slice(since).find((l) => l.startsWith(prefix));
  if (found) return Promise.resolve(found);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${prefix}" line; the page said:\n${page.lines.slice(-20).join('\n')}`)), timeout);
    const w = (text) => {
      if (text.startsWith(prefix) || text.startsWith('qb-error') || text.startsWith('pageerror') || text.startsWith('qb-csp ')) {
        clearTimeout(timer);
        page.waiters.splice(page.waiters.indexOf(w), 1);
        if (text.startsWith(prefix)) resolve(text);
        else reject(new Error(text));
      }
    };
    page.waiters.push(w);
    page.lost?.catch((err) => {
      clearTimeout(timer);
      reject(err);
    });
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
