// The update flow of the settings view: when the page checks (start, six-hour timer,
// policy changes, the button), the compatibility question, download with signature
// checks, the confirmed install with its safety copies, and every failure's text. The
// update endpoint and its packages are served by the test; packages are signed with a key
// pair made here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { machine } from 'node:os';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFile, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { launchBrowser, openPage, signIn, record, idOf, WAIT_MS } from '../support/harness.mjs';
import { until, toast, dialogTitle, choose, noDialog, invoked, countOf, payloadsOf, settle, scratchDir } from '../support/page.mjs';

const run = promisify(execFile);

const SETTINGS = { tray: false, update_mode: 'notify', backup: false, backup_dir: '', theme: 'light', locale: 'zh' };
const UPDATE_PATH = `/api/desktop/update/linux/${machine()}/0.2.0`;
const START = new Date('2024-06-01T08:00:00Z');
const HOURS_6 = '06:00:00';
const OLD_PROGRAM = 'the program as installed\n';
const PACKAGE = 'the program, version 0.3.0\n';

const TEXT = {
  checking: '正在检查更新…',
  upToDate: '当前已是最新版本',
  found: '发现新版 0.3.0',
  downloaded: '更新已下载，等待你确认重启安装。',
  stillDownloaded: '更新已下载，等待确认安装。',
  incompatible: '新版不支持当前系统，已保留当前版本。',
  fromDownloads: '当前安装方式需从下载页更新。',
  failed: '暂时无法检查更新。可重试或打开下载页。',
};

let browser;
let keys; // folder with the key pairs and signed packages
before(async () => {
  browser = await launchBrowser();
  const dir = await mkdtemp(path.join(tmpdir(), 'tessary-update-keys-'));
  const minisign = (...args) => run('minisign', args, { cwd: dir });
  await minisign('-G', '-W', '-p', 'trusted.pub', '-s', 'trusted.key');
  await minisign('-G', '-W', '-p', 'other.pub', '-s', 'other.key');
  await writeFile(path.join(dir, 'package'), PACKAGE);
  const sign = async (key, version, name) => {
    await minisign('-S', '-s', key, '-m', 'package', '-x', name, '-t', `version:${version}`);
    return (await readFile(path.join(dir, name))).toString('base64');
  };
  keys = {
    dir,
    trusted: path.join(dir, 'trusted.pub'),
    signed: await sign('trusted.key', '0.3.0', 'good.minisig'),
    otherKey: await sign('other.key', '0.3.0', 'other-key.minisig'),
    otherVersion: await sign('trusted.key', '0.4.0', 'other-version.minisig'),
  };
});
after(async () => {
  await browser.close();
  await rm(keys.dir, { recursive: true, force: true });
});

/**
 * The update endpoint. `answer` is what the next checks get: a release document (object),
 * a status number, or a text served as a 200 body; `delayMs` holds the answer back.
 * Counts the checks and the package downloads.
 */
async function startEndpoint(t) {
  const endpoint = { answer: 204, delayMs: 0, checks: 0, downloads: 0, paths: [], package: PACKAGE };
  const server = http.createServer((request, response) => {
    endpoint.paths.push(request.url);
    if (request.url === '/pkg') {
      endpoint.downloads += 1;
      response.writeHead(200, { 'content-type': 'application/octet-stream' });
      response.end(endpoint.package);
      return;
    }
    if (!request.url.startsWith('/api/desktop/update/')) {
      response.writeHead(404);
      response.end();
      return;
    }
    endpoint.checks += 1;
    const answer = endpoint.answer;
    setTimeout(() => {
      if (typeof answer === 'number') {
        response.writeHead(answer);
        response.end(answer === 500 ? 'internal error' : undefined);
      } else {
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(typeof answer === 'string' ? answer : JSON.stringify(answer));
      }
    }, endpoint.delayMs);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  endpoint.origin = `http://127.0.0.1:${server.address().port}`;
  endpoint.release = (fields = {}) => ({
    version: '0.3.0',
    notes: '',
    pub_date: '2024-06-01T00:00:00Z',
    url: `${endpoint.origin}/pkg`,
    signature: keys.signed,
    ...fields,
  });
  return endpoint;
}

/**
 * The main window on its settings view, with the clock under the test's control, over a
 * harness that trusts `key` (the trusted key unless null) and installs into a scratch file.
 * `answer` is the endpoint's first answer; `seed` prepares the vault before the page loads.
 */
async function openUpdates(t, { mode = 'notify', answer = 204, locale = 'zh', key = keys.trusted, seed, before: prepare } = {}) {
  const endpoint = await startEndpoint(t);
  endpoint.answer = typeof answer === 'function' ? answer(endpoint) : answer;
  if (prepare) prepare(endpoint);
  const scratch = await scratchDir(t, 'tessary-update-');
  const target = path.join(scratch, 'tessary');
  await writeFile(target, OLD_PROGRAM);
  const args = ['--update-target', target];
  if (key) args.push('--update-key', key);
  const opened = await openPage(t, browser, {
    harness: { args, env: { TESSARY_SERVICE_URL: endpoint.origin } },
    seed: async (harness) => {
      await harness.vault('settings', { ...SETTINGS, update_mode: mode, locale });
      if (seed) await seed(harness);
    },
    beforeLoad: (page) => page.clock.install({ time: START }),
  });
  await opened.page.click('[data-view="settings"]');
  await opened.page.locator('.settings').waitFor();
  return { ...opened, endpoint, target };
}

function statusLine(page) {
  return page.locator('.settings p.muted[role="status"]').textContent();
}

function updateButtons(page) {
  return page.$$eval('.settings [data-action="install-update"]', (els) => els.map((b) => `${b.dataset.action}=${b.textContent}`));
}

/** Waits until the endpoint saw `n` checks and the page has finished the last one. */
async function checked(page, endpoint, n) {
  const deadline = Date.now() + WAIT_MS;
  while (endpoint.checks < n) {
    if (Date.now() > deadline) throw new Error(`the endpoint saw ${endpoint.checks} checks, not ${n}`);
    await settle(30);
  }
  const checking = ['正在检查更新…', 'Checking for updates…'];
  // The line says "checking" from the next frame on.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await until(page, (texts) => {
    const line = document.querySelector('.settings p.muted[role="status"]');
    return line && !texts.includes(line.textContent);
  }, checking);
  assert.equal(endpoint.checks, n, 'checks');
  return statusLine(page);
}

async function target(file) {
  return (await readFile(file)).toString();
}

test('"manual" never checks by itself, the button does; the quick window never checks', async (t) => {
  const { page, harness, endpoint, done } = await openUpdates(t, { mode: 'manual' });
  await settle();
  await page.clock.runFor(HOURS_6);
  await settle();
  assert.equal(endpoint.checks, 0);
  assert.equal(await statusLine(page), '安装前备份数据；系统不兼容时保留当前版本。');

  await page.click('[data-action="check-update"]');
  assert.equal(await checked(page, endpoint, 1), TEXT.upToDate);
  assert.deepEqual(endpoint.paths, [UPDATE_PATH]);
  assert.deepEqual(await updateButtons(page), []);

  // The quick window of the same program, with a checking policy, stays quiet.
  await harness.vault('settings', { ...SETTINGS, update_mode: 'download' });
  const quick = await browser.context.newPage();
  t.after(() => quick.close());
  await quick.goto(harness.url + '?quick=1');
  await quick.locator('.shell').waitFor();
  await settle();
  assert.equal(endpoint.checks, 1);
  await done();
});

test('policy changes and the six-hour timer: a check waits six hours after the last one started', async (t) => {
  const { page, endpoint, done } = await openUpdates(t, { mode: 'manual' });
  await settle(300);
  assert.equal(endpoint.checks, 0);

  // No check had started yet, so the switch checks at once.
  await page.selectOption('#update_mode', 'notify');
  assert.equal(await checked(page, endpoint, 1), TEXT.upToDate);
  for (const mode of ['download', 'notify', 'download']) {
    await page.selectOption('#update_mode', mode);
    await until(page, (m) => document.getElementById('update_mode').value === m, mode);
  }
  await settle(300);
  assert.equal(endpoint.checks, 1);

  // The first tick falls just under six hours after the switch's check: skipped.
  await page.clock.runFor(HOURS_6);
  await settle(300);
  assert.equal(endpoint.checks, 1);
  // The next one checks.
  await page.clock.runFor(HOURS_6);
  assert.equal(await checked(page, endpoint, 2), TEXT.upToDate);

  // A check from the button restarts the count: the following tick is skipped again.
  await page.clock.runFor('01:00:00');
  await page.click('[data-action="check-update"]');
  await checked(page, endpoint, 3);
  await page.clock.runFor('05:00:00');
  await settle(300);
  assert.equal(endpoint.checks, 3);
  await page.clock.runFor(HOURS_6);
  await checked(page, endpoint, 4);
  await done();
});

test('two presses of the button while a check runs start one check', async (t) => {
  const { page, endpoint, done } = await openUpdates(t, {
    mode: 'manual',
    before: (e) => {
      e.delayMs = 1500;
    },
  });
  await page.click('[data-action="check-update"]');
  await until(page, (text) => document.querySelector('.settings p.muted[role="status"]').textContent === text, TEXT.checking);
  await page.click('[data-action="check-update"]');
  assert.equal(await checked(page, endpoint, 1), TEXT.upToDate);
  await settle(300);
  assert.equal(endpoint.checks, 1);
  await done();
});

test('"download" downloads what it finds; the install asks with the notes, backs up, installs and restarts', async (t) => {
  const notes = '修复了 <b>粗体</b> & "引号"\n第二行 <script>x()</script>';
  const { page, harness, endpoint, target: file, done } = await openUpdates(t, {
    mode: 'download',
    answer: (e) => e.release({ notes }),
  });
  assert.equal(await checked(page, endpoint, 1), TEXT.downloaded);
  assert.equal(await toast(page), TEXT.downloaded);
  assert.equal(endpoint.downloads, 1);
  // A release without `minimum_os` asks with an empty object.
  assert.deepEqual(await payloadsOf(harness, 'update-compatible'), [{}]);
  assert.deepEqual(await updateButtons(page), ['install-update=重启并安装更新']);

  // Checking again finds the same version: it stays downloaded, nothing is fetched again.
  await page.click('[data-action="check-update"]');
  assert.equal(await checked(page, endpoint, 2), TEXT.stillDownloaded);
  assert.equal(endpoint.downloads, 1);
  assert.deepEqual(await updateButtons(page), ['install-update=重启并安装更新']);

  // "稍后" installs nothing.
  await page.click('[data-action="install-update"]');
  assert.equal(await dialogTitle(page), '备份后重启安装？');
  const shown = await page.evaluate(() => {
    const p = document.querySelector('dialog[open] p');
    return { text: p.textContent, elements: p.children.length };
  });
  assert.deepEqual(shown, { text: notes, elements: 0 });
  assert.deepEqual(await page.$$eval('dialog[open] [data-choice]', (els) => els.map((b) => `${b.dataset.choice}=${b.textContent}`)), [
    'cancel=稍后',
    'install=备份并安装',
  ]);
  await choose(page, 'cancel');
  await noDialog(page);
  await settle(300);
  assert.equal(await countOf(harness, 'before-update'), 0);
  assert.equal(await target(file), OLD_PROGRAM);

  await page.click('[data-action="install-update"]');
  await dialogTitle(page);
  await choose(page, 'install');
  await invoked(harness, 'before-update');
  const deadline = Date.now() + WAIT_MS;
  while ((await harness.state()).restarts < 1) {
    if (Date.now() > deadline) throw new Error('the program was never restarted');
    await settle(50);
  }
  assert.equal(await target(file), PACKAGE);
  assert.equal((await harness.state()).restarts, 1);
  await done();
});

test('on Linux a Windows minimum does not apply: the core is asked, and the release is offered', async (t) => {
  const cases = [
    { minimum_os: { windows: 22000 }, locale: 'zh', status: TEXT.found, buttons: ['install-update=下载更新'] },
    { minimum_os: { windows: 19045 }, locale: 'zh', status: TEXT.found, buttons: ['install-update=下载更新'] },
  ];
  for (const c of cases) {
    await t.test(`${JSON.stringify(c.minimum_os)} ${c.locale}`, async (t) => {
      const { page, harness, endpoint, done } = await openUpdates(t, {
        mode: 'notify',
        locale: c.locale,
        answer: (e) => e.release({ minimum_os: c.minimum_os }),
        seed: (h) => h.script({ run_command: { output: 'Microsoft Windows [Version 10.0.19045.1]\r\n' } }),
      });
      assert.equal(await checked(page, endpoint, 1), c.status);
      assert.deepEqual(await payloadsOf(harness, 'update-compatible'), [c.minimum_os]);
      assert.deepEqual(await updateButtons(page), c.buttons);
      assert.equal(endpoint.downloads, 0);
      await done();
    });
  }
});

test('an installation the updater may not replace never downloads', async (t) => {
  const { page, endpoint, done } = await openUpdates(t, {
    mode: 'download',
    answer: (e) => e.release(),
    seed: (h) => h.override({ update_supported: false }),
  });
  assert.equal(await checked(page, endpoint, 1), TEXT.fromDownloads);
  assert.deepEqual(await updateButtons(page), ['install-update=下载更新']);
  await page.click('[data-action="install-update"]');
  await settle(500);
  assert.equal(await statusLine(page), TEXT.fromDownloads);
  assert.equal(endpoint.downloads, 0);
  // Downloading is offered only while it is the stored choice: once left, it is gone.
  const modes = () => page.$$eval('#update_mode option', (options) => options.map((o) => o.value));
  assert.deepEqual(await modes(), ['download', 'notify', 'manual']);
  await page.selectOption('#update_mode', 'notify');
  await until(page, () => !document.querySelector('#update_mode option[value="download"]'));
  assert.deepEqual(await modes(), ['notify', 'manual']);
  await done();
});

test('unsent changes of an account stop the install before anything is installed', async (t) => {
  const { page, harness, endpoint, target: file, done } = await openUpdates(t, {
    mode: 'download',
    answer: (e) => e.release(),
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.rows([record({ id: idOf(1), title: 'unsent', operation_id: 'f0000000-0000-4000-8000-000000000001' })], 'acct-1');
    },
  });
  assert.equal(await checked(page, endpoint, 1), TEXT.downloaded);
  await page.click('[data-action="install-update"]');
  await dialogTitle(page);
  await choose(page, 'install');
  assert.equal(await toast(page, '请先同步待上传内容，再安装更新。'), '请先同步待上传内容，再安装更新。');
  await settle(300);
  assert.equal(await target(file), OLD_PROGRAM);
  assert.equal((await harness.state()).restarts, 0);
  assert.deepEqual(await updateButtons(page), ['install-update=重启并安装更新']);
  await done();
});

test('a package that fails its signature check is refused with a clear text and stays pending', async (t) => {
  const cases = [
    { name: 'tampered package', release: {}, package: PACKAGE.replace('0.3.0', '0.3.1') },
    { name: 'signed with another key', release: { signature: 'otherKey' } },
    { name: 'signed for another version', release: { signature: 'otherVersion' } },
    { name: 'no trusted key', release: {}, key: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const release = { ...c.release };
      if (release.signature) release.signature = keys[release.signature];
      const { page, harness, endpoint, target: file, done } = await openUpdates(t, {
        mode: 'notify',
        answer: (e) => e.release(release),
        key: c.key === undefined ? keys.trusted : c.key,
        before: (e) => {
          if (c.package) e.package = c.package;
        },
      });
      assert.equal(await checked(page, endpoint, 1), TEXT.found);
      await page.click('[data-action="install-update"]');
      const text = await toast(page);
      assert.notEqual(text, TEXT.downloaded);
      assert.ok(text.length > 0 && !text.startsWith('Error: '), text);
      // The line tells what the update is again, and the button still offers the download.
      assert.equal(await statusLine(page), TEXT.found);
      assert.deepEqual(await updateButtons(page), ['install-update=下载更新']);
      // A signature from another key or for another version is refused before the download.
      if (c.key !== null) assert.equal(endpoint.downloads, c.release.signature ? 0 : 1);
      assert.equal(await target(file), OLD_PROGRAM);
      assert.equal((await harness.state()).restarts, 0);
      await done();
    });
  }
});

test('an endpoint that answers badly: a quiet status line, and a toast when the button asked', async (t) => {
  const zh = ['暂时无法检查更新：', '。可重试或打开下载页。'];
  const cases = [
    { answer: 500, locale: 'zh', status: zh },
    { answer: '<html>not a release</html>', locale: 'zh', status: zh },
    { answer: { version: 7 }, locale: 'en', status: ['Unable to check for updates: ', '. Retry or open the downloads page.'] },
  ];
  // The line names the reason: the error the toast shows.
  const withReason = (line, [start, end]) => {
    assert.ok(line.startsWith(start) && line.endsWith(end), line);
    const reason = line.slice(start.length, line.length - end.length);
    assert.ok(reason.length > 0, line);
    return reason;
  };
  for (const c of cases) {
    await t.test(`${JSON.stringify(c.answer)} ${c.locale}`, async (t) => {
      const { page, endpoint, done } = await openUpdates(t, { mode: 'notify', locale: c.locale, answer: c.answer });
      withReason(await checked(page, endpoint, 1), c.status);
      assert.equal(await page.locator('.toast').count(), 0);
      await page.click('[data-action="check-update"]');
      const reason = withReason(await checked(page, endpoint, 2), c.status);
      const text = await toast(page);
      assert.equal(text, reason, 'a forced check shows the error');
      assert.deepEqual(await updateButtons(page), []);
      await done();
    });
  }
});
