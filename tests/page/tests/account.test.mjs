// Guest versus account: the status line, the sidebar's account block, the sync button,
// the merge notice and dialog, and the syncs the page asks for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, openPage, record, idOf, signIn } from '../support/harness.mjs';
import {
  until,
  toast,
  dialogTitle,
  choose,
  noDialog,
  texts,
  invoked,
  countOf,
  settle,
} from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const statusOf = (page) => page.textContent('.topbar .status');

// A sync service on loopback with nothing to send; `closed` is an address nothing answers.
const NOWHERE = { env: { TESSARY_SERVICE_URL: 'http://127.0.0.1:1' } };
async function emptyService(t) {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(req.method === 'GET' ? '{"protocol":2,"changes":[]}' : '{"results":[]}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return { env: { TESSARY_SERVICE_URL: `http://127.0.0.1:${server.address().port}` } };
}

// Signed in with a session the sync sends along.
async function signedInWithSession(h) {
  await signIn(h, 'me@example.com');
  await h.meta('session', 'session-token');
}
// The toast shows at once, the status line with the next frame's render.
const statusShows = (page, text) => until(page, (want) => document.querySelector('.topbar .status').textContent === want, text);

test('a guest sees the device status, a disabled sync and no merge notice', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'g', operation_id: 'op' })]),
  });
  assert.equal(await statusOf(page), '仅保存在本机');
  assert.equal(await page.getAttribute('.topbar [data-action="sync"]', 'disabled'), '');
  assert.deepEqual(await texts(page, '.account p, .account button'), ['游客 · 无需登录', '登录并同步']);
  // guest_count is 1 here, yet a guest is never asked to merge.
  assert.equal(await page.locator('[data-action="merge-guest"]').count(), 0);
  // Neither a change nor coming back online starts a sync for a guest.
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.fill('#editor-form [name="title"]', 'changed');
  await page.click('#editor-form [type="submit"]');
  await toast(page, '已保存到本机');
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await settle(1200);
  assert.equal(await countOf(harness, 'sync'), 0);
  await page.click('.account [data-action="login"]');
  await invoked(harness, 'login');
  // The sign-in finishes in the background and fails: the guest is told, once.
  await harness.status('登录失败：状态无效');
  await harness.emit();
  await toast(page, '登录失败：状态无效');
  await statusShows(page, '登录失败：状态无效');
  await done();
});

test('an account sees its e-mail, pending count or status text', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.rows(
        [record({ id: idOf(1), operation_id: 'op-1' }), record({ id: idOf(2), operation_id: 'op-2' })],
        'acct-1'
      );
    },
  });
  assert.deepEqual(await texts(page, '.account p, .account button'), ['me@example.com', '退出账号']);
  assert.equal(await page.getAttribute('.topbar [data-action="sync"]', 'disabled'), null);
  assert.equal(await statusOf(page), '2 条修改等待同步');

  // Nothing pending: the status text, through the page's labels where it has one.
  await harness.rows([record({ id: idOf(1) }), record({ id: idOf(2) })], 'acct-1');
  for (const [status, shown] of [
    ['synced', '已同步'],
    ['syncing', '同步中…'],
    ['local', '等待同步'],
    ['等待同步', '等待同步'],
    ['同步失败：网络不可用', '同步失败：网络不可用'],
  ]) {
    await harness.status(status);
    await harness.emit();
    await until(page, (want) => document.querySelector('.topbar .status').textContent === want, shown);
  }
  await done();
});

test('the merge notice shows only for an account with guest content', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await h.rows([record({ id: idOf(1) }), record({ id: idOf(2), deleted_at: '2099-01-01T00:00:00.000Z' })]);
      await signIn(h, 'me@example.com');
    },
  });
  assert.equal(await page.textContent('div.notice span'), '本机有 2 条游客内容，尚未归入账号。');
  await page.click('[data-action="merge-guest"]');
  assert.equal(await dialogTitle(page), '合并游客内容？');
  assert.equal(await page.textContent('dialog[open] p'), '将 2 条内容归入 me@example.com 并同步；账号原有内容会保留。');
  await choose(page, 'cancel');
  await noDialog(page);
  assert.equal(await countOf(harness, 'merge-guest'), 0);
  await page.click('[data-action="merge-guest"]');
  await choose(page, 'merge');
  await invoked(harness, 'merge-guest');

  // The merge moved the guest content: without it there is no notice.
  await until(page, () => !document.querySelector('[data-action="merge-guest"]'));
  await done();
});

test('changes of an account lead to one debounced sync; online schedules one too', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.rows([record({ id: idOf(1), title: 'one' })], 'acct-1');
    },
  });
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.fill('#editor-form [name="title"]', 'edited');
  await page.click('#editor-form [type="submit"]');
  await invoked(harness, 'sync', 1);
  await settle(1200);
  assert.equal(await countOf(harness, 'sync'), 1);

  // Several requests inside the 350 ms window coalesce into one sync.
  await page.evaluate(() => {
    for (let i = 0; i < 5; i += 1) window.dispatchEvent(new Event('online'));
  });
  await invoked(harness, 'sync', 2);
  await settle(1200);
  assert.equal(await countOf(harness, 'sync'), 2);
  await done();
});

test('a failed sync refreshes and shows in the header alone; the Sync button always answers', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.override({ fail: { sync: '同步失败：网络不可用' } });
    },
  });
  // Debounced: the refresh brings the status the core holds now; no toast repeats it.
  const snapshots = await countOf(harness, 'overview');
  await harness.status('同步失败：网络不可用');
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await invoked(harness, 'overview', snapshots + 1);
  await statusShows(page, '同步失败：网络不可用');
  await settle(500);
  assert.equal(await page.locator('.toast').count(), 0);

  // Manual: the failure in a toast, from the sync button.
  await harness.status('local');
  await page.click('.topbar [data-action="sync"]');
  await invoked(harness, 'overview', snapshots + 2);
  await until(page, () => document.querySelector('.topbar .status').textContent === '等待同步');
  await toast(page, '同步失败：网络不可用');
  await done();
});

test('a manual sync with nothing to do says so, and the header when it was', async (t) => {
  const { page, done } = await openPage(t, browser, { harness: await emptyService(t), seed: signedInWithSession });
  await page.click('.topbar [data-action="sync"]');
  await toast(page, '同步完成，内容已是最新');
  await statusShows(page, '已同步 · 刚刚');
  assert.equal(await page.locator('[data-action="sync-detail"]').count(), 0);
  await done();
});

test('the service out of reach is one short line with the detail on demand; a sync says when', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    viewport: { width: 640, height: 480 },
    harness: NOWHERE,
    seed: async (h) => {
      await signedInWithSession(h);
      await h.meta('synced-at:acct-1', new Date(Date.now() - 5 * 60000).toISOString());
    },
  });
  await page.click('.topbar [data-action="sync"]');
  await toast(page, '无法连接同步服务，稍后自动重试');
  await statusShows(page, '无法连接同步服务，稍后自动重试');
  // One line: the header keeps its height whatever the failure says.
  const status = await page.locator('.topbar .status').boundingBox();
  assert.ok(status.height < 24, `status line ${status.height}px high`);
  assert.equal(await page.getAttribute('.topbar .status', 'title'), '上次同步：5 分钟前');
  await page.click('.topbar [data-action="sync-detail"]');
  assert.equal(await dialogTitle(page), '同步状态');
  const [detail, last] = await texts(page, 'dialog[open] p');
  assert.match(detail, /^无法连接同步服务（.*127\.0\.0\.1.*）$/);
  assert.equal(last, '上次同步：5 分钟前');
  await choose(page, 'close');
  await noDialog(page);

  // Any other failure: the core's own text, still on one line.
  await harness.failure('session-expired');
  await harness.emit();
  await statusShows(page, '登录已过期，请重新登录。本地修改已保留。');
  assert.ok((await page.locator('.topbar .status').boundingBox()).height < 24);

  await harness.meta('synced-at:acct-1', new Date().toISOString());
  await harness.status('synced');
  await harness.emit();
  await statusShows(page, '已同步 · 刚刚');
  assert.equal(await page.locator('[data-action="sync-detail"]').count(), 0);
  await done();
});

test('signing in says a browser page opened, offers its address and a cancel', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { harness: NOWHERE });
  await page.click('.account [data-action="login"]');
  assert.equal(await dialogTitle(page), '正在等待浏览器登录');
  assert.match(await page.textContent('dialog[open] p'), /已在浏览器中打开登录页面/);
  const address = await page.inputValue('dialog[open] .sign-in-address');
  const opened = (await harness.state()).asked.filter((a) => a.call === 'open_url');
  assert.deepEqual(opened.map((a) => a.url), [address]);
  assert.match(address, /\/login\/\?return=mirabo%3A%2F%2Fauth%3Fstate%3D[0-9a-f]{64}/);
  await choose(page, 'cancel-login');
  await noDialog(page);
  await invoked(harness, 'cancel-login');
  await toast(page, '已取消登录');

  // No browser: the address is all the user has, and the dialog says so.
  await harness.script({ open: { error: 'xdg-open: no method available' } });
  await page.click('.account [data-action="login"]');
  await dialogTitle(page);
  assert.match(await page.textContent('dialog[open] p'), /没有浏览器打开。 xdg-open: no method available 请把下面的地址复制到浏览器中打开。/);
  assert.match(await page.inputValue('dialog[open] .sign-in-address'), /\/login\/\?return=/);
  // A failed completion closes it: the header then says why.
  await harness.status('登录失败：状态无效');
  await harness.emit();
  await noDialog(page);
  await done();
});

test('a sign-in with guest content on the device offers the merge, inline and at once', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    harness: NOWHERE,
    seed: (h) => h.rows([1, 2, 3].map((n) => record({ id: idOf(n), title: 'g' + n }))),
  });
  await page.click('.account [data-action="login"]');
  await dialogTitle(page);
  // The sign-in completes in the background: its dialog gives way to the merge question.
  await signIn(harness, 'me@example.com');
  await harness.status('等待同步');
  await harness.emit();
  await until(page, () => document.querySelector('dialog[open] h2')?.textContent === '合并游客内容？');
  assert.equal(await page.textContent('dialog[open] p'), '将 3 条内容归入 me@example.com 并同步；账号原有内容会保留。');
  await choose(page, 'cancel');
  await noDialog(page);
  // Later: the account's empty library says where the prompts are, and offers them.
  assert.equal(await page.textContent('.list .empty h2'), '这个账号里还没有提示词');
  assert.equal(await page.textContent('.list .empty p'), '登录前在本机保存的 3 条提示词仍在本机，合并后会出现在这里并同步。');
  await page.click('.list .empty [data-action="merge-guest"]');
  await choose(page, 'merge');
  await invoked(harness, 'merge-guest');
  await until(page, () => document.querySelectorAll('.list button[data-id]').length === 3);
  await until(page, () => !document.querySelector('[data-action="merge-guest"]'));
  await done();
});
