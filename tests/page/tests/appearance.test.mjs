// Theme and language, the start-up failure panel and its retry, and the page's policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf, signIn, WAIT_MS } from '../support/harness.mjs';
import { until, toast, dialogTitle, choose, noDialog, countOf, settle, searchFor, listSettled } from '../support/page.mjs';

const SETTINGS = { tray: true, update_mode: 'download', backup: false, backup_dir: '', theme: 'system', locale: 'zh' };
const HAN = /[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]/;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

// Every text a user can see or hear on the page: visible text, labels and placeholders.
function visibleTexts(page) {
  return page.evaluate(() => {
    const parts = [document.body.innerText, document.title];
    for (const el of document.querySelectorAll('[aria-label], [placeholder]')) {
      parts.push(el.getAttribute('aria-label') || '', el.getAttribute('placeholder') || '');
    }
    return parts.join('\n');
  });
}

test('theme "system" follows the colour scheme without asking the core', async (t) => {
  const { page, harness, done } = await openPage(t, browser);
  const look = () =>
    page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      paper: getComputedStyle(document.body).backgroundColor,
    }));
  assert.deepEqual(await look(), { theme: 'light', paper: 'rgb(255, 255, 255)' });
  const snapshots = await countOf(harness, 'overview');
  await page.emulateMedia({ colorScheme: 'dark' });
  await until(page, () => document.documentElement.dataset.theme === 'dark');
  assert.deepEqual(await look(), { theme: 'dark', paper: 'rgb(23, 28, 26)' });
  await page.emulateMedia({ colorScheme: 'light' });
  await until(page, () => document.documentElement.dataset.theme === 'light');
  assert.equal(await countOf(harness, 'overview'), snapshots);

  // A fixed theme ignores the system.
  await harness.vault('settings', { ...SETTINGS, theme: 'dark' });
  await until(page, () => document.documentElement.dataset.theme === 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await settle(300);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await done();
});

test('locale "en" switches every text of every view, dialog and toast', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await h.rows([record({ id: idOf(9), title: 'guest item' })]);
      await signIn(h, 'me@example.com');
      await h.rows(
        [
          record({ id: idOf(1), title: 'Plain', tags: ['a'] }),
          record({ id: idOf(2), title: 'Copy', conflict_of: idOf(1), operation_id: 'op' }),
          record({ id: idOf(3), title: 'Binned', deleted_at: '2099-01-01T00:00:00.000Z' }),
          record({ id: idOf(4), title: '' }),
        ],
        'acct-1'
      );
    },
  });
  assert.equal(await page.textContent('h1'), '提示词库');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
  // The change arrives like any change from another window.
  await harness.vault('settings', { ...SETTINGS, locale: 'en' });
  await until(page, () => document.querySelector('h1').textContent === 'Prompt library');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.textContent('.footer'), 'Local first · 3 visible · Exports can be read without this app');
  assert.equal(await page.textContent('.topbar .status'), '1 changes waiting to sync');
  assert.equal(await page.textContent('[data-view="conflicts"]'), 'Conflicts · 1');

  const screens = [
    ['library', async () => {}],
    ['editor of a conflict copy', () => page.click(`[data-id="${idOf(2)}"]`)],
    ['new prompt', () => page.click('.toolbar [data-action="new"]')],
    ['conflicts', () => page.click('[data-view="conflicts"]')],
    ['trash editor', async () => {
      await page.click('[data-view="trash"]');
      await listSettled(page);
      await page.click(`[data-id="${idOf(3)}"]`);
    }],
    ['empty search', async () => {
      await page.click('[data-view="library"]');
      await listSettled(page);
      await searchFor(page, 'zzz');
    }],
    ['settings', () => page.click('[data-view="settings"]')],
  ];
  for (const [name, open] of screens) {
    await open();
    const text = await visibleTexts(page);
    // The language choice "中文" names itself in every language.
    const stripped = text.replace('中文', '');
    assert.doesNotMatch(stripped, HAN, `${name}: ${stripped.match(HAN)}`);
  }

  const dialogs = [
    ['sign out', () => page.click('.account [data-action="logout"]'), 'Sign out?'],
    ['export', () => page.click('.setting-group [data-action="export-menu"]'), 'Export text'],
    ['merge', () => page.click('[data-action="merge-guest"]'), 'Merge guest content?'],
  ];
  for (const [name, open, title] of dialogs) {
    await open();
    assert.equal(await dialogTitle(page), title, name);
    assert.doesNotMatch(await page.textContent('dialog[open]'), HAN, name);
    await page.keyboard.press('Escape');
    await noDialog(page);
  }
  await page.click('[data-view="library"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.fill('#editor-form [name="title"]', 'changed');
  await until(page, (want) => document.querySelector('#editor-form .state')?.textContent === want, 'Unsaved input');
  await page.click(`[data-id="${idOf(4)}"]`);
  assert.equal(await dialogTitle(page), 'Discard unsaved input?');
  assert.doesNotMatch(await page.textContent('dialog[open]'), HAN);
  await choose(page, 'discard');
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.fill('#editor-form [name="body"]', '   ');
  await page.click('#editor-form [type="submit"]');
  // A blank body is the page's own refusal; the core's refusals follow the locale too.
  await toast(page);
  await page.fill('#editor-form [name="body"]', 'fine');
  await page.click('#editor-form [type="submit"]');
  await toast(page, 'Saved locally');
  await done();
});

test('before the first overview everything is Chinese; retry recovers from a failed start', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    wait: false,
    seed: async (h) => {
      await h.vault('settings', { ...SETTINGS, locale: 'en' });
      await h.override({ fail: { overview: '数据库暂不可用，请重新启动应用' } });
    },
  });
  await page.locator('.error-panel').waitFor({ timeout: WAIT_MS });
  const panel = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    texts: Array.from(document.querySelectorAll('.error-panel > *'), (el) => el.textContent),
    focusable: document.querySelectorAll('#app button').length,
  }));
  assert.deepEqual(panel, {
    lang: 'zh-CN',
    title: 'Tessary · 提示词库',
    texts: [
      'Tessary暂时无法打开资料库',
      '数据库暂不可用，请重新启动应用',
      '已有备份仍可用文本编辑器打开。请在应用数据目录的 backups 文件夹中查找 prompts.md。',
      '重试',
    ],
    focusable: 1,
  });
  // A retry that fails again keeps the panel; one that succeeds shows the library.
  await page.click('#retry');
  await until(page, () => document.querySelector('#retry'));
  await harness.override({});
  await page.click('#retry');
  await page.locator('.shell').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.textContent('h1'), 'Prompt library');
  // The event subscription is made once: one change, one refresh.
  const before = await countOf(harness, 'overview');
  await harness.emit();
  await settle(1000);
  assert.equal(await countOf(harness, 'overview'), before + 1);
  await done();
});

test('the policy refuses inline script and foreign origins; the page needs neither', async (t) => {
  const { page } = await openPage(t, browser);
  const policy = await page.evaluate(() => {
    const first = document.head.firstElementChild;
    return { tag: first.tagName, httpEquiv: first.httpEquiv, content: first.content };
  });
  assert.equal(policy.tag, 'META');
  assert.equal(policy.httpEquiv, 'Content-Security-Policy');
  for (const directive of ["default-src 'self'", "script-src 'self'", "style-src 'self'", "object-src 'none'", "base-uri 'self'", "form-action 'none'"]) {
    assert.ok(policy.content.includes(directive), directive);
  }
  const refused = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__ran = true';
    document.body.appendChild(script);
    const div = document.createElement('div');
    div.innerHTML = '<img src="https://example.com/x.png" onerror="window.__ran = true">';
    document.body.appendChild(div);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const violations = window.__violations.splice(0);
    div.remove();
    script.remove();
    return { ran: window.__ran === true, violations: violations.length };
  });
  assert.equal(refused.ran, false);
  assert.ok(refused.violations >= 2, `violations: ${refused.violations}`);
});
