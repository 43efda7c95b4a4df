'use strict';
// The real tessary-server for whole-program tests: its own data folder (and releases
// folder when asked), on a loopback port, and the browser side of signing in to it.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { ROOT, launchToEnd, waitFor } = require('./program');

const SERVER = process.env.TESSARY_SERVER_BIN || path.join(ROOT, 'build/dev/server/tessary-server');

// Starts the server for test `t`, stopped and removed when the test ends. Answers its
// address (`url`), its releases folder and the paths its access log has seen so far.
async function startServer(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-server-'));
  const data = path.join(dir, 'data');
  const releases = path.join(dir, 'releases');
  fs.mkdirSync(releases);
  const child = spawn(SERVER, ['--data', data, '--listen', '127.0.0.1:0', '--releases', releases], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    exited.then(() => reject(new Error(`tessary-server did not start: ${log}`)));
  });
  t.after(async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return {
    url,
    releases,
    // The requests answered so far, one per line of the access log.
    requests: () => log.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)),
    addUser(email, password) {
      const r = spawnSync(SERVER, ['--data', data, 'user', 'add', email], { input: `${password}\n`, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
    },
  };
}

// Headless Debian Chromium, the user's browser in these tests; closed when `t` ends.
async function startBrowser(t) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  t.after(() => browser.close());
  return browser;
}

// Signs the running program `device` ({home, main, env}) in as the user does: the program
// opens the sign-in page in the browser, the user fills it in, and the browser hands the
// `mirabo://` address it is sent to over to the program as a second launch.
async function signInThroughBrowser(browser, device, server, email, password) {
  const opened = device.home.opened().length;
  assert.equal((await device.main.vault('login')).opened, true);
  const address = await waitFor('the sign-in page opened', () => device.home.opened()[opened]);
  assert.ok(address.startsWith(`${server.url}/login/?return=`), address);
  const tab = await browser.newPage();
  await tab.goto(address);
  await tab.fill('#email', email);
  await tab.fill('#password', password);
  const [callback] = await Promise.all([
    tab.waitForRequest((r) => r.url().startsWith('mirabo://'), { timeout: 60000 }),
    tab.click('button[type=submit]'),
  ]);
  await tab.close();
  const second = await launchToEnd(device.home, { env: device.env, args: [callback.url()] });
  assert.equal(second.code, 0, second.stderr);
  await waitFor('the account signed in', async () => {
    const { user } = await device.main.vault('snapshot');
    return user && user.email === email;
  }, 30000);
}

module.exports = { SERVER, signInThroughBrowser, startBrowser, startServer };
