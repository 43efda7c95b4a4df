'use strict';
// A desktop's accessibility set-up for a test: a session bus of its own, the accessibility
// bus on it (at-spi2-core's launcher, as a desktop session starts it), and what a screen
// reader sees of the program through AT-SPI (pyatspi, in lib/atspi.py).

const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { waitFor } = require('./program');

const ATSPI = path.join(__dirname, 'atspi.py');
const PYTHON = '/usr/bin/python3'; // Debian's, which has pyatspi

// Starts a session bus with the accessibility bus on `display`. `screenReader`: whether
// the bus says a screen reader is on (org.a11y.Status IsEnabled and ScreenReaderEnabled).
// Answers {env, setScreenReader(on), stop()}: `env` is what the program and the probes need.
async function startAccessibilityBus(display, { screenReader = true } = {}) {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    daemon.on('exit', () => reject(new Error('dbus-daemon did not start')));
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: display.name };
  const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], {
    env: { ...process.env, ...env },
    stdio: 'ignore',
  });
  const send = (args) => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.a11y.Bus', ...args], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
  });
  await waitFor('the accessibility bus', () => send(['/org/a11y/bus', 'org.a11y.Bus.GetAddress']).status === 0, 10000);
  const setScreenReader = (on) => {
    for (const property of ['IsEnabled', 'ScreenReaderEnabled']) {
      const r = send(['/org/a11y/bus', 'org.freedesktop.DBus.Properties.Set', 'string:org.a11y.Status',
        `string:${property}`, `variant:boolean:${on}`]);
      if (r.status !== 0) throw new Error(`cannot set ${property}: ${r.stderr}`);
    }
  };
  setScreenReader(screenReader);
  const stop = async () => {
    for (const p of [launcher, daemon]) {
      if (p.exitCode !== null || p.signalCode !== null) continue;
      const gone = new Promise((r) => p.on('exit', r));
      p.kill('SIGTERM');
      await gone;
    }
  };
  return { env, setScreenReader, stop };
}

function atspi(bus, args) {
  const r = spawnSync(PYTHON, [ATSPI, ...args], { env: { ...process.env, ...bus.env }, encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`atspi.py ${args.join(' ')}: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// The accessible tree of application `app` ({role, name, description, actions, states,
// children}), or null while it is not on the bus.
function accessibleTree(bus, app = 'Tessary') {
  return atspi(bus, ['tree', app]);
}

// Every node of `tree`, depth first.
function* nodes(tree) {
  if (!tree) return;
  yield tree;
  for (const child of tree.children) yield* nodes(child);
}

// Runs the first action of the node named `name` with role `role`, as a screen reader's
// user would: {done, action} or {done: false, why}.
function runAction(bus, name, role, app = 'Tessary') {
  return atspi(bus, ['action', app, name, role]);
}

// Listens to every AT-SPI event from now on; `events` holds those heard so far. Start it
// before the program, as a screen reader runs before the programs it reads.
async function listenToEvents(bus) {
  const child = spawn(PYTHON, [ATSPI, 'listen'], { env: { ...process.env, ...bus.env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const events = [];
  const lines = readline.createInterface({ input: child.stdout });
  let listening;
  const ready = new Promise((resolve) => (listening = resolve));
  lines.on('line', (line) => {
    const event = JSON.parse(line);
    if (event.type === 'listening') listening();
    else events.push(event);
  });
  await ready;
  return {
    events,
    stop: async () => {
      if (child.exitCode !== null) return;
      const gone = new Promise((r) => child.on('exit', r));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

module.exports = { accessibleTree, listenToEvents, nodes, runAction, startAccessibilityBus };
