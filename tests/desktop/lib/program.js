'use strict';
// Runs the real desktop program for a test: its own HOME and XDG directories, a scripted
// opener and folder picker, optionally a virtual display with a system tray, and the
// DevTools protocol on a loopback port to drive its pages.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');

const ROOT = path.resolve(__dirname, '../../..');
// The test build of the program: the installed one with the test hooks (scripted pickers).
const PROGRAM = process.env.TESSARY_BIN || path.join(ROOT, 'build/dev/shell/tessary-test');
// The program as it is installed and packaged: no test hooks.
const INSTALLED_PROGRAM = process.env.TESSARY_INSTALLED_BIN || path.join(ROOT, 'build/dev/shell/tessary');
const CLI = process.env.TESSARY_VAULT_BIN || path.join(ROOT, 'build/dev/tools/tessary-vault/tessary-vault');
const PAGE = 'tessary://app/index.html';
const QUICK = 'tessary://app/index.html?quick=1';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A user's home: data, config, cache and runtime directories, and an xdg-open on PATH
// that records what it was asked to open.
function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-desktop-'));
  for (const d of ['data', 'config', 'cache', 'run', 'bin']) fs.mkdirSync(path.join(home, d));
  fs.chmodSync(path.join(home, 'run'), 0o700);
  const opener = path.join(home, 'bin', 'xdg-open');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${home}/opened.log'\n`);
  fs.chmodSync(opener, 0o755);
  return {
    dir: home,
    dataDir: path.join(home, 'data', 'Tessary'),
    vault: path.join(home, 'data', 'Tessary', 'vault.sqlite3'),
    pickerScript: path.join(home, 'picker.txt'),
    opened() {
      const f = path.join(home, 'opened.log');
      return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
    },
    pickerAsked() {
      const f = path.join(home, 'picker.txt.log');
      return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
    },
    remove() {
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

function environment(home, display, extra) {
  const env = {
    PATH: `${path.join(home.dir, 'bin')}:${process.env.PATH}`,
    HOME: home.dir,
    XDG_DATA_HOME: path.join(home.dir, 'data'),
    XDG_CONFIG_HOME: path.join(home.dir, 'config'),
    XDG_CACHE_HOME: path.join(home.dir, 'cache'),
    XDG_RUNTIME_DIR: path.join(home.dir, 'run'),
    TESSARY_SCRIPTED_PICKER: home.pickerScript,
    LANG: 'C.UTF-8',
  };
  if (display) {
    env.DISPLAY = display.name;
    env.QT_QPA_PLATFORM = 'xcb';
  } else {
    env.QT_QPA_PLATFORM = 'offscreen';
  }
  // The engine refuses to run as root with its sandbox; other users keep it.
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  return Object.assign(env, extra);
}

// Starts the program. With `debug` (the default) its pages are reachable through the
// DevTools protocol.
async function launch(home, { args = [], display = null, env = {}, debug = true, program = PROGRAM } = {}) {
  const port = debug ? await freePort() : null;
  const extra = Object.assign({}, env);
  if (debug) extra.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${port}`;
  const started = Date.now();
  const child = spawn(program, args, {
    env: environment(home, display, extra),
    cwd: home.dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, port, started, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  run.alive = () => child.exitCode === null && child.signalCode === null;
  run.stop = async () => {
    if (run.alive()) child.kill('SIGTERM');
    await run.exited;
  };
  return run;
}

// A fresh home and the program started in it, both gone when test `t` ends. With
// `prompts`, the library holds them before the start.
async function startIn(t, options = {}) {
  const home = makeHome();
  if (options.prompts) importPrompts(home, options.prompts);
  const run = await launch(home, options);
  t.after(async () => {
    await run.stop();
    home.remove();
  });
  return { home, run };
}

// Runs a launch to its end (a second launch, or a start that must fail).
async function launchToEnd(home, options = {}, timeoutMs = 20000) {
  const run = await launch(home, Object.assign({ debug: false }, options));
  const timer = setTimeout(() => run.child.kill('SIGKILL'), timeoutMs);
  const result = await run.exited;
  clearTimeout(timer);
  return Object.assign(result, { stderr: run.stderr, ms: Date.now() - run.started });
}

// One page of the running program, driven through the DevTools protocol.
class Page {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    ws.on('message', (raw) => {
      const msg = JSON.parse(raw.toString());
      if (msg.method) {
        for (const l of this.listeners.slice()) if (l.method === msg.method) l.fn(msg.params);
        return;
      }
      const waiting = this.pending.get(msg.id);
      if (!waiting) return;
      this.pending.delete(msg.id);
      if (msg.error) waiting.reject(new Error(msg.error.message));
      else waiting.resolve(msg.result);
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  // The next event `method` of the DevTools protocol (enable its domain first).
  nextEvent(method, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${method} event`)), timeoutMs);
      const listener = {
        method,
        fn: (params) => {
          clearTimeout(timer);
          this.listeners.splice(this.listeners.indexOf(listener), 1);
          resolve(params);
        },
      };
      this.listeners.push(listener);
    });
  }

  // A key pressed and released, as the keyboard sends it.
  async press(key, keyCode) {
    for (const type of ['rawKeyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: keyCode });
    }
  }

  // A left click at the middle of the element `selector` finds, as the mouse sends it; waits
  // for the element first (the page renders once the core's snapshot has arrived).
  async click(selector) {
    const at = await waitFor(`${selector} to click`, () => this.evaluate(`(() => {
      const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`));
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
    }
  }

  // Evaluates an expression in the page (awaiting a promise) and answers its value.
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      const thrown = exceptionDetails.exception;
      throw new Error(thrown ? JSON.stringify(thrown.value ?? thrown.description) : exceptionDetails.text);
    }
    return result.value;
  }

  // Runs vault(action, payload) through the page's bridge: the result, or {error} with
  // the core's text.
  vault(action, payload = null) {
    return this.evaluate(`new Promise((resolve) => window.__testBridge.vault(
      ${JSON.stringify(action)}, ${JSON.stringify(JSON.stringify(payload))}, (answer) => {
        const envelope = JSON.parse(answer);
        resolve('error' in envelope ? { error: envelope.error } : envelope.ok);
      }))`);
  }

  visibility() {
    return this.evaluate('document.visibilityState');
  }

  close() {
    this.ws.close();
  }
}

async function targets(run) {
  try {
    const res = await fetch(`http://127.0.0.1:${run.port}/json/list`);
    return await res.json();
  } catch {
    return [];
  }
}

// Keeps a reference to the page's bridge object for the test: qwebchannel.js declares the
// global QWebChannel, and this accessor hands the page a constructor that notes the
// channel's `vault` object before the page's own callback sees it. Test-only, injected
// through the DevTools protocol; the program's page is not changed.
const CAPTURE_BRIDGE = `(() => {
  let real;
  Object.defineProperty(window, 'QWebChannel', {
    configurable: true,
    set(v) { real = v; },
    get() {
      return real && function (transport, ready) {
        return new real(transport, (channel) => {
          window.__testBridge = channel.objects.vault;
          if (ready) ready(channel);
        });
      };
    },
  });
})();`;

// Connects to the page at `url` once it exists, as it is (no reload).
async function attach(run, url = PAGE, timeoutMs = 20000, pollMs = 100) {
  const end = Date.now() + timeoutMs;
  let target;
  while (!target) {
    if (!run.alive()) throw new Error(`the program ended: ${run.stderr}`);
    target = (await targets(run)).find((t) => t.type === 'page' && t.url === url);
    if (target) break;
    if (Date.now() > end) throw new Error(`timed out waiting for a page at ${url}`);
    await sleep(pollMs);
  }
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    ws.on('open', resolve);
    ws.on('error', reject);
  });
  return new Page(ws);
}

// Connects to the page at `url` once it exists, reloads it with the bridge capture in
// place, and waits until its bridge is up.
async function page(run, url = PAGE, timeoutMs = 20000) {
  const p = await attach(run, url, timeoutMs);
  await p.send('Page.enable');
  await p.send('Page.addScriptToEvaluateOnNewDocument', { source: CAPTURE_BRIDGE });
  await p.send('Page.reload');
  await waitFor('the page and its bridge', () =>
    p.evaluate("document.readyState === 'complete' && !!window.__testBridge").catch(() => false), timeoutMs);
  return p;
}

// A virtual X display, with a system tray (trayer) and a window manager (openbox) when
// asked for: focus and activation then behave as on a user's desktop.
// TESSARY_TEST_WM=1 puts every display under the window manager, to run a suite as users see it.
async function startDisplay({ tray = false, windowManager = process.env.TESSARY_TEST_WM === '1' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
  });
  const display = { name: `:${number}`, processes: [xvfb] };
  if (windowManager) {
    const openbox = spawn('openbox', [], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' });
    display.processes.push(openbox);
    const running = () =>
      spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display.name }, encoding: 'utf8' })
        .stdout.includes('window id');
    await waitFor('the window manager', running, 10000);
  }
  if (tray) {
    const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request',
      '--height', '32', '--transparent', 'false'], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' });
    display.processes.push(trayer);
    await waitFor('the tray', () => xdotool(display, ['search', '--class', 'trayer']).length > 0, 10000);
  }
  display.stop = async () => {
    for (const p of display.processes.reverse()) {
      if (p.exitCode !== null) continue;
      const gone = new Promise((r) => p.on('exit', r));
      p.kill('SIGTERM');
      await gone;
    }
  };
  return display;
}

function xdotool(display, args) {
  const r = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display.name }, encoding: 'utf8' });
  return r.stdout.trim();
}

// The name of the window that has the X keyboard focus ('' for none), as the window
// system sees it, whatever the page thinks.
function focusedWindowName(display) {
  return xdotool(display, ['getwindowfocus', 'getwindowname']);
}

// A window of another program (xev), shown and given the focus; answers its window id.
async function otherWindow(t, display) {
  const name = `other-${process.pid}-${Date.now()}`;
  const child = spawn('xev', ['-name', name, '-geometry', '300x200+20+20'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: 'ignore',
  });
  t.after(async () => {
    if (child.exitCode !== null) return;
    const gone = new Promise((r) => child.on('exit', r));
    child.kill('SIGTERM');
    await gone;
  });
  const id = await waitFor('the other window', () => xdotool(display, ['search', '--name', `^${name}$`]).split('\n')[0], 10000);
  xdotool(display, ['windowactivate', '--sync', id]);
  xdotool(display, ['windowfocus', '--sync', id]);
  await waitFor('the other window focused', () => focusedWindowName(display) === name, 10000);
  return { id, name };
}

// trayer's panel, sized to the icons it holds: about 2 px wide when it holds none.
function trayPanel(display) {
  for (const w of xdotool(display, ['search', '--class', 'trayer']).split('\n')) {
    const geometry = xdotool(display, ['getwindowgeometry', '--shell', w]);
    const g = Object.fromEntries(geometry.split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    if (g.HEIGHT >= 16) return g;
  }
  throw new Error('no tray panel');
}

function trayIconShown(display) {
  return trayPanel(display).WIDTH >= 16;
}

// Left-clicks the tray icon: the program's icon is the only one in trayer's panel, whose
// window sits at the top right corner of the screen.
function clickTrayIcon(display) {
  const g = trayPanel(display);
  if (g.WIDTH < 16) throw new Error('the tray holds no icon');
  xdotool(display, ['mousemove', String(g.X + Math.floor(g.WIDTH / 2)), String(g.Y + Math.floor(g.HEIGHT / 2)),
    'click', '1']);
}

// Fills the vault of `home` through the command-line tool's `import`, a restore file of at
// most 10,000 records at a time.
// More than 10,000 prompts go in as one restore in parts, the way the command line sends a
// large backup itself: the library is backed up once, before part 1, not again before each
// part (a backup per part would rewrite the whole library every 10,000 entries). A caller
// that hands over a large library in several calls numbers them on with `firstPart`.
function importPrompts(home, prompts, { firstPart = 1 } = {}) {
  for (let from = 0, part = firstPart; from < prompts.length; from += 10000, part++) {
    const doc = { format: 'mirabo-vault', version: 1, prompts: prompts.slice(from, from + 10000) };
    if (part > 1 || prompts.length > 10000) doc.part = part;
    const r = spawnSync(CLI, ['--data-dir', home.dataDir, 'import', '-'], {
      input: JSON.stringify(doc),
      env: { ...process.env, HOME: home.dir, XDG_DATA_HOME: path.join(home.dir, 'data') },
      maxBuffer: 1 << 30,
    });
    if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
  }
}

// A record as a backup's restore.json holds it (an import gives it a new id).
function backupRecord(fields) {
  const at = '2024-05-01T08:00:00.000Z';
  return Object.assign({
    id: '', title: '', body: '', tags: [], created_at: at, updated_at: at,
    deleted_at: null, purged_at: null, conflict_of: null, revision: 1,
  }, fields);
}

function newPrompt(title, body = 'body') {
  return { id: '', title, body, tags: [], created_at: '', updated_at: '' };
}

module.exports = {
  INSTALLED_PROGRAM, PAGE, PROGRAM, QUICK, ROOT,
  attach, backupRecord, clickTrayIcon, environment, focusedWindowName, importPrompts, launch, launchToEnd, trayIconShown, makeHome,
  newPrompt, otherWindow, page, sleep, startDisplay, startIn, targets, waitFor, xdotool,
};
