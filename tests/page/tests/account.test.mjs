// Guest versus account: the status line, the sidebar's account block, the sync button,
// the merge notice and dialog, and the syncs the page asks for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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

test('a failed sync refreshes first, then shows the error', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.override({ fail: { sync: '同步失败：网络不可用' } });
    },
  });
  // Debounced: the refresh brings the status the core holds now.
  const snapshots = await countOf(harness, 'overview');
  await harness.status('同步失败：网络不可用');
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await toast(page, '同步失败：网络不可用');
  assert.equal(await countOf(harness, 'overview'), snapshots + 1);
  await statusShows(page, '同步失败：网络不可用');

  // Manual: the same, from the sync button.
  await harness.status('local');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
  await page.click('.topbar [data-action="sync"]');
  await invoked(harness, 'overview', snapshots + 2);
  await until(page, () => document.querySelector('.topbar .status').textContent === '等待同步');
  await toast(page, '同步失败：网络不可用');
  await done();
});
