'use strict';
// Two devices (two data folders) of the real program against the real tessary-server:
// signed in through the browser, changes and a conflict on both, the same library on both
// and on the service, then signing out with and without clearing the account's rows.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { newPrompt, page, startIn } = require('../lib/program');
const { signInThroughBrowser, startBrowser, startServer } = require('../lib/service');

const EMAIL = 'ann@example.com';
const PASSWORD = 'correct horse battery';
const FIELDS = ['id', 'title', 'body', 'tags', 'deleted_at', 'purged_at', 'conflict_of', 'revision'];

const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
const shared = (records) => records.map((r) => Object.fromEntries(FIELDS.map((f) => [f, r[f]]))).sort(byId);

async function startDevice(t, server) {
  const env = { TESSARY_SERVICE_URL: server.url };
  const { home, run } = await startIn(t, { env });
  return { home, run, env, main: await page(run) };
}

async function library(device) {
  return shared((await device.main.vault('snapshot')).entries);
}

async function sync(device) {
  const after = await device.main.vault('sync');
  assert.ok(!after.error, after.error);
  assert.equal(after.status, 'synced');
}

// The device's session token, from the private file it keeps it in (no keyring here).
function sessionOf(device) {
  return Object.values(JSON.parse(fs.readFileSync(path.join(device.home.dataDir, 'credentials.json'), 'utf8')))[0];
}

async function pullFromService(server, session) {
  const res = await fetch(`${server.url}/api/prompts/sync`, { headers: { Authorization: `Bearer ${session}` } });
  return { status: res.status, records: res.status === 200 ? shared((await res.json()).changes) : null };
}

// Rows the device's vault holds for `owner`, read from the file itself.
function rowsOf(device, owner) {
  const sql = `SELECT count(*) FROM entries WHERE owner = '${owner.replace(/'/g, "''")}'`;
  return Number(execFileSync('sqlite3', [device.home.vault, sql], { encoding: 'utf8' }).trim());
}

test('two devices signed in through the browser converge through the service and sign out', async (t) => {
  const server = await startServer(t);
  server.addUser(EMAIL, PASSWORD);
  const browser = await startBrowser(t);
  const a = await startDevice(t, server);
  const b = await startDevice(t, server);
  await signInThroughBrowser(browser, a, server, EMAIL, PASSWORD);
  await signInThroughBrowser(browser, b, server, EMAIL, PASSWORD);
  const account = (await a.main.vault('snapshot')).owner;
  assert.equal((await b.main.vault('snapshot')).owner, account);

  for (const title of ['one', 'two', 'three', 'four']) await a.main.vault('save', newPrompt(title, `${title} body`));
  await sync(a);
  await sync(b);
  const first = await library(a);
  assert.deepEqual(first.map((e) => e.title).sort(), ['four', 'one', 'three', 'two']);
  assert.deepEqual(await library(b), first);
  const id = Object.fromEntries(first.map((e) => [e.title, e.id]));
  const entryOn = async (device, title) =>
    (await device.main.vault('snapshot')).entries.find((e) => e.id === id[title]);

  // Both edit "one" from the same revision; A trashes "two" and purges "three"; B trashes
  // "four" and adds "five".
  const onB = await entryOn(b, 'one');
  const onA = await entryOn(a, 'one');
  await b.main.vault('save', Object.assign(onB, { body: 'edited on B' }));
  await a.main.vault('save', Object.assign(onA, { body: 'edited on A' }));
  await a.main.vault('delete', { id: id.two });
  await a.main.vault('delete', { id: id.three });
  await a.main.vault('purge', { id: id.three });
  await b.main.vault('delete', { id: id.four });
  await b.main.vault('save', newPrompt('five', 'new on B'));
  await sync(a);
  await sync(b);
  await sync(a);

  const converged = await library(a);
  assert.deepEqual(await library(b), converged);
  assert.deepEqual((await pullFromService(server, sessionOf(a))).records, converged);
  const get = (title) => converged.find((e) => e.id === id[title]);
  // Whichever edit reached the service first stays the entry; the other is its conflict copy.
  const copies = converged.filter((e) => e.conflict_of === id.one);
  assert.equal(copies.length, 1);
  assert.deepEqual([get('one').body, copies[0].body].sort(), ['edited on A', 'edited on B']);
  assert.ok(get('two').deleted_at && !get('two').purged_at);
  assert.ok(get('three').purged_at);
  assert.equal(get('three').body, '');
  assert.ok(get('four').deleted_at);
  assert.deepEqual(converged.filter((e) => e.title === 'five').map((e) => e.body), ['new on B']);
  assert.equal(new Set(converged.map((e) => e.revision)).size, converged.length);

  // Signing out ends the session on the service; without clearing, the account's rows stay
  // on the device.
  const sessionB = sessionOf(b);
  assert.equal((await pullFromService(server, sessionB)).status, 200);
  const outB = await b.main.vault('logout', { clear: false });
  assert.equal(outB.owner, 'guest');
  assert.equal((await pullFromService(server, sessionB)).status, 401);
  assert.equal(rowsOf(b, account), converged.length);

  // Clearing removes them from the device; the service still holds them, and a new sign-in
  // brings them back.
  const outA = await a.main.vault('logout', { clear: true });
  assert.equal(outA.owner, 'guest');
  assert.equal(rowsOf(a, account), 0);
  await signInThroughBrowser(browser, a, server, EMAIL, PASSWORD);
  await sync(a);
  assert.deepEqual(await library(a), converged);
  a.main.close();
  b.main.close();
});
