'use strict';
// The whole program updates itself from the real tessary-server: a build that trusts the
// test key finds the next version published into the server's releases folder, downloads
// and verifies it, backs up, replaces its own file and restarts as the new version, with
// the same data.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { ROOT, launch, makeHome, newPrompt, page, waitFor } = require('../lib/program');
const { startServer } = require('../lib/service');

const FROM = process.env.TESSARY_UPDATE_FROM || path.join(ROOT, 'build/dev/shell/tessary-update-from');
const TO = process.env.TESSARY_UPDATE_TO || path.join(ROOT, 'build/dev/shell/tessary-update-to');
const KEY = path.join(__dirname, '../fixtures/update-test.key');
const ARCH = { x64: 'x86_64', arm64: 'aarch64' }[process.arch];
const NOTES = '<b>修复</b> & 改进';

// A maintainer's release steps: the signed program file and its release document, copied
// into the releases folder.
function publish(server) {
  const name = `tessary-0.2.1-${ARCH}`;
  const pkg = path.join(server.releases, name);
  fs.copyFileSync(TO, pkg);
  execFileSync('minisign', ['-S', '-s', KEY, '-m', pkg, '-x', `${pkg}.minisig`, '-t',
    'timestamp:1765584000\tversion:0.2.1']);
  fs.writeFileSync(path.join(server.releases, `linux-${ARCH}.json`), JSON.stringify({
    version: '0.2.1', notes: NOTES, pub_date: '2026-12-13T00:00:00Z', url: `${server.url}/download/${name}`,
    signature: fs.readFileSync(`${pkg}.minisig`).toString('base64'),
  }));
  return name;
}

// The program files of every process that runs `file`.
function instancesOf(file) {
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === file;
    } catch {
      return false;
    }
  });
}

test('a published update installs after the safety copies and the program restarts as the new version', async (t) => {
  const server = await startServer(t);
  const published = publish(server);
  const home = makeHome();
  const program = path.join(home.dir, 'app', 'tessary');
  fs.mkdirSync(path.dirname(program));
  fs.copyFileSync(FROM, program);
  fs.chmodSync(program, 0o755);
  const installedInode = fs.statSync(program).ino;
  assert.equal(execFileSync(program, ['--version'], { encoding: 'utf8' }).trim(), 'Tessary 0.2.0');

  const run = await launch(home, {
    program,
    env: { TESSARY_SERVICE_URL: server.url },
  });
  t.after(async () => {
    await run.stop();
    home.remove();
  });
  let main = await page(run);
  assert.equal((await main.vault('snapshot')).update_supported, true);
  await main.vault('save', newPrompt('留在更新之后'));

  // The default policy downloads a found update; the settings view then offers to install.
  await main.evaluate("document.querySelector('[data-view=\"settings\"]').click(); 1");
  const installButton = "document.querySelector('[data-action=\"install-update\"]')";
  await waitFor('the downloaded update', () =>
    main.evaluate(`(${installButton} || {}).textContent === '重启并安装更新'`), 60000);
  await main.evaluate(`${installButton}.click(); 1`);
  await waitFor('the install dialog', () =>
    main.evaluate("(document.querySelector('dialog[open] h2') || {}).textContent === '备份后重启安装？'"));
  // The release notes are shown as text.
  assert.equal(await main.evaluate("document.querySelector('dialog[open] p').textContent"), NOTES);
  assert.equal(await main.evaluate("document.querySelectorAll('dialog[open] b').length"), 0);
  const pid = String(run.child.pid);
  await main.evaluate("document.querySelector('dialog[open] [data-choice=\"install\"]').click(); 1");
  main.close();

  // The same process now runs the new file (a new inode at the same path), and only it.
  const inode = (file) => {
    try {
      return fs.statSync(file).ino;
    } catch {
      return null;
    }
  };
  await waitFor('the restarted program', () => {
    const now = inode(program);
    return now !== installedInode && inode(`/proc/${pid}/exe`) === now;
  }, 60000);
  assert.equal(execFileSync(program, ['--version'], { encoding: 'utf8' }).trim(), 'Tessary 0.2.1');
  assert.deepEqual(instancesOf(program), [pid]);
  assert.ok(run.alive());
  // The service offered the release and served the file; the new version's own start-up
  // check finds nothing newer.
  const answered = (p) => server.requests().filter((r) => r.path === p).map((r) => r.status);
  assert.ok(answered(`/api/desktop/update/linux/${ARCH}/0.2.0`).includes(200));
  assert.ok(answered(`/download/${published}`).includes(200));
  await waitFor('a check by the new version', () =>
    answered(`/api/desktop/update/linux/${ARCH}/0.2.1`).includes(204), 60000);

  // The same data, and the copies made before the install.
  main = await page(run);
  const snapshot = await main.vault('snapshot');
  assert.deepEqual(snapshot.entries.map((e) => e.title), ['留在更新之后']);
  assert.ok(fs.statSync(path.join(home.dataDir, 'vault-before-update.sqlite3')).size > 0);
  const guestBackups = path.join(snapshot.backup_dir, 'guest');
  const backups = fs.readdirSync(guestBackups)
    .map((name) => fs.readFileSync(path.join(guestBackups, name, 'prompts.md'), 'utf8'));
  assert.ok(backups.some((text) => text.includes('留在更新之后')));
  main.close();
});
