// With the locale "en", the core's failures reach the user in English: a refused save, a
// failed sync or sign-in in the status line, and the labels of an export.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFile, rm, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { launchBrowser, openPage, record, idOf, signIn } from '../support/harness.mjs';
import { until, toast, choose, dialogTitle, texts } from '../support/page.mjs';

const ENGLISH = { tray: true, update_mode: 'manual', backup: false, backup_dir: '', theme: 'system', locale: 'en' };
const HAN = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const statusOf = (page) => page.textContent('.topbar .status');

test('the skip link, the title and the language of the document follow a change of locale', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.vault('settings', ENGLISH) });
  const outside = () => page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    skip: document.querySelector('.skip-link').textContent,
  }));
  assert.deepEqual(await outside(), { lang: 'en', title: 'Tessary · Prompt library', skip: 'Skip to the prompts' });
  await harness.vault('settings', { ...ENGLISH, locale: 'zh' });
  await until(page, () => document.documentElement.lang === 'zh-CN');
  assert.deepEqual(await outside(), { lang: 'zh-CN', title: 'Tessary · 提示词库', skip: '跳到提示词' });
  await done();
});

test('a save the core refuses says why in English, and the editor keeps the input', async (t) => {
  const { page, done } = await openPage(t, browser, { seed: (h) => h.vault('settings', ENGLISH) });
  await page.click('.toolbar [data-action="new"]');
  await page.fill('#editor-form [name="body"]', 'text');
  await page.fill('#editor-form [name="tags"]', Array.from({ length: 21 }, (_, i) => 't' + i).join(', '));
  await page.click('#editor-form [type="submit"]');
  assert.equal(
    await toast(page),
    'The title, body or tags exceed the limits. A body holds at most 50,000 characters, an entry at most 20 tags.'
  );
  assert.equal(await page.inputValue('#editor-form [name="body"]'), 'text');
  await done();
});

test('a failed sync or sign-in shows in the status line in the language of the moment', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await h.vault('settings', ENGLISH);
      await signIn(h, 'me@example.com');
    },
  });
  // A failure that passes by itself is one short line; the core's whole text is the detail.
  // (Each case shows a text the one before did not, so each wait sees its own render.)
  const cases = [
    ['service-unreachable', 'Could not resolve host: tessary.app', 'Cannot reach the sync service — will retry'],
    ['session-expired', '', 'The session expired. Sign in again. Local changes are kept.'],
    ['sync-paused', '', 'Cannot reach the sync service — will retry'],
  ];
  for (const [code, detail, shown] of cases) {
    await harness.failure(code, detail);
    await harness.emit();
    await until(page, (want) => document.querySelector('.topbar .status').textContent === want, shown);
  }
  await page.click('.topbar [data-action="sync-detail"]');
  assert.deepEqual(await texts(page, 'dialog[open] p'), [
    'Sync paused: the server is unavailable for now; local changes are kept.',
    'This device has not synced yet.',
  ]);
  await choose(page, 'close');
  // The same failure, told again in Chinese once the locale changes.
  await harness.vault('settings', { ...ENGLISH, locale: 'zh' });
  await until(page, () => document.querySelector('h1').textContent === '提示词库');
  assert.equal(await statusOf(page), '无法连接同步服务，稍后自动重试');

  // A guest hears of a sign-in that did not complete once, as a toast.
  await harness.vault('settings', ENGLISH);
  await harness.meta('owner', 'guest');
  await harness.failure('state-mismatch');
  await harness.emit();
  assert.equal(await toast(page, 'The sign-in request does not match. Sign in again.'), 'The sign-in request does not match. Sign in again.');
  assert.equal(await statusOf(page), 'The sign-in request does not match. Sign in again.');
  await done();
});

test('an export made in English carries English labels and no Chinese', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await h.vault('settings', ENGLISH);
      await h.rows([
        record({ id: idOf(1), title: 'Kept', tags: ['a', 'b'] }),
        record({ id: idOf(2), title: 'Binned', deleted_at: '2099-01-01T00:00:00.000Z' }),
        record({ id: idOf(3), title: 'Copy', conflict_of: idOf(1) }),
      ]);
    },
  });
  const dir = await mkdtemp(path.join(tmpdir(), 'tessary-export-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  for (const format of ['md', 'txt']) {
    const target = path.join(dir, 'out.' + format);
    await harness.script({ save_file: { path: target } });
    // Only this export's toast counts, not the previous one's.
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
    await page.click('.toolbar [data-action="export-menu"]');
    assert.equal(await dialogTitle(page), 'Export text');
    assert.doesNotMatch(await page.textContent('dialog[open]'), HAN);
    await page.check('dialog[open] #export-set-aside');
    await choose(page, format);
    await toast(page, `Exported: ${target} Open folder`);
    const text = await readFile(target, 'utf8');
    assert.doesNotMatch(text, HAN, format);
    for (const label of ['Tags: a, b', 'Status: trash', 'Status: conflict copy (kept for review)'])
      assert.ok(text.includes(label), `${format}: ${label}`);
  }
  await done();
});
