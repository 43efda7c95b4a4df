'use strict';
// A sign-in completed by the browser's callback link, handed over by a second launch.

const assert = require('node:assert/strict');
const { createHash } = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { test } = require('node:test');
const { launch, launchToEnd, makeHome, page, startIn, waitFor } = require('../lib/program');

// The service's sign-in exchange on loopback; every request is recorded.
async function startService() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      if (req.method === 'POST' && req.url === '/api/auth/client-exchange') {
        res.writeHead(200, {
          'Content-Type': 'application/json',
          'Set-Cookie': ['theme=dark', 'mirabo_session=desk-T0ken; Path=/; HttpOnly'],
        });
        res.end(JSON.stringify({ user: { id: 'acc-desk', email: 'desk@example.com' } }));
      } else {
        res.writeHead(503);
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, stop: () => server.close() };
}

test('a second launch with the callback link completes the sign-in in the running program', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  const env = { TESSARY_SERVICE_URL: service.url };
  const { home, run } = await startIn(t, { env });
  const main = await page(run);

  const login = await main.vault('login');
  assert.equal(login.opened, true);
  await waitFor('the sign-in page opened', () => home.opened().length === 1);
  // The page shows the same address, for a user whose browser did not open.
  assert.equal(login.url, home.opened()[0]);
  const signInPage = new URL(home.opened()[0]);
  assert.equal(`${signInPage.origin}${signInPage.pathname}`, `${service.url}/login/`);
  const state = new URL(signInPage.searchParams.get('return')).searchParams.get('state');
  assert.match(state, /^[0-9a-f]{64}$/);
  assert.equal(signInPage.searchParams.get('lang'), 'zh');

  const second = await launchToEnd(home, { env, args: [`mirabo://auth?state=${state}&token=one-time`] });
  assert.equal(second.code, 0, second.stderr);

  await waitFor('the account signed in', async () => (await main.vault('snapshot')).owner === 'acc-desk');
  const snapshot = await main.vault('snapshot');
  assert.equal(snapshot.user.email, 'desk@example.com');
  // The account's first sync follows the exchange at once, not the background loop's next
  // run half a minute later.
  await waitFor('the first sync', () => service.requests.some((r) => r.url === '/api/prompts/sync'), 10000);
  const exchange = service.requests.filter((r) => r.url === '/api/auth/client-exchange');
  const bodies = exchange.map((r) => JSON.parse(r.body));
  assert.equal(bodies.length, 1);
  assert.equal(bodies[0].token, 'one-time');
  // The verifier the program kept is the one whose hash the sign-in page was given.
  const hashed = createHash('sha256').update(bodies[0].verifier).digest('base64url');
  assert.equal(hashed, signInPage.searchParams.get('challenge'));
  // No keyring in this session: the token is in the private file, not in the vault.
  const credentials = path.join(home.dataDir, 'credentials.json');
  assert.equal(fs.statSync(credentials).mode & 0o777, 0o600);
  for (const file of [home.vault, `${home.vault}-wal`].filter(fs.existsSync))
    assert.ok(!fs.readFileSync(file).includes('desk-T0ken'), file);
  main.close();
});

test('a program started with the callback link keeps the link out of its visible command line', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  const env = { TESSARY_SERVICE_URL: service.url };
  const home = makeHome();
  const runs = [];
  t.after(async () => {
    for (const r of runs) await r.stop();
    home.remove();
  });
  const run = await launch(home, { env });
  runs.push(run);
  const first = await page(run);
  assert.equal((await first.vault('login')).opened, true);
  await waitFor('the sign-in page opened', () => home.opened().length === 1);
  const state = new URL(new URL(home.opened()[0]).searchParams.get('return')).searchParams.get('state');
  first.close();
  await run.stop();

  // The browser starts the program with the link as its one argument.
  const link = `mirabo://auth?state=${state}&token=secret-one-time-token`;
  const started = await launch(home, { env, args: [link] });
  runs.push(started);
  const main = await page(started);
  await waitFor('the account signed in', async () => (await main.vault('snapshot')).owner === 'acc-desk');
  const exchange = service.requests.filter((r) => r.url === '/api/auth/client-exchange');
  assert.deepEqual(exchange.map((r) => JSON.parse(r.body).token), ['secret-one-time-token']);
  // What every local user can read for the life of the process.
  const cmdline = fs.readFileSync(`/proc/${started.child.pid}/cmdline`, 'latin1');
  assert.ok(!cmdline.includes('secret-one-time-token'), JSON.stringify(cmdline));
  assert.ok(!cmdline.includes('mirabo:'), JSON.stringify(cmdline));
  main.close();
});
