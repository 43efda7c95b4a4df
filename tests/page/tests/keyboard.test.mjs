// The main window by keyboard: the list as one Tab stop, the shortcuts, their tooltips and
// the panel that lists them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, toast, dialogTitle, choose, noDialog, listSettled } from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const LIBRARY = Array.from({ length: 41 }, (_, i) =>
  record({ id: idOf(i + 1), title: `entry ${i + 1}`, body: `body ${i + 1}` })
);

// What holds the focus once the page has drawn what the key did (the next two frames): a
// row's entry number, a field's name, or an element's id.
const focused = (page) =>
  page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const el = document.activeElement;
    const row = el.closest('.row');
    if (row) return 'row ' + row.querySelector('strong').textContent;
    return el.name || el.id || el.tagName;
  });

async function openLibrary(t) {
  const opened = await openPage(t, browser, { seed: (h) => h.rows(LIBRARY) });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: opened.harness.origin });
  return opened;
}

test('the list is one Tab stop: from the search box to the editor in a few presses', async (t) => {
  const { page, done } = await openLibrary(t);
  await page.focus('[data-action="export-menu"]');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'row entry 1');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'row entry 3');
  await page.keyboard.press('End');
  await until(page, () => document.activeElement.closest('.row')?.querySelector('strong').textContent === 'entry 41');
  await page.keyboard.press('Home');
  await until(page, () => document.activeElement.closest('.row')?.querySelector('strong').textContent === 'entry 1');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'entry 2');
  // The next Tab leaves the list for the editor; Shift+Tab comes back to the same row.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'title');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'row entry 2');
  assert.equal(await page.$$eval('.list [tabindex="0"], .list input:not([tabindex="-1"])', (els) => els.length), 1);
  await done();
});

test('shortcuts search, create, save, copy, tick, trash and leave the editor', async (t) => {
  const { page, harness, done } = await openLibrary(t);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  await page.focus('.list button[data-id]');

  await page.keyboard.press('/');
  assert.equal(await focused(page), 'search');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Control+f');
  assert.equal(await focused(page), 'search');

  // Copy the focused row's prompt without opening it; Space ticks it for export.
  await page.focus('.list button[data-id]');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Control+Shift+C');
  await toast(page, '已复制：entry 2');
  assert.equal(await clipboard(), 'body 2');
  await page.keyboard.press(' ');
  await until(page, () => document.querySelector('[data-action="export-menu"]').textContent === '导出 · 1');
  assert.equal(await page.locator('#editor-form').count(), 0);

  // New, type (a slash in a field is only a slash), save, copy the unsaved text, leave.
  await page.keyboard.press('Control+n');
  assert.equal(await focused(page), 'title');
  await page.keyboard.type('a/b');
  await page.keyboard.press('Tab');
  await page.keyboard.type('typed body');
  await page.keyboard.press('Control+s');
  await toast(page, '已保存到本机');
  const saved = (await harness.vault('snapshot')).entries.find((e) => e.title === 'a/b');
  assert.equal(saved.body, 'typed body');
  await page.keyboard.type(' more');
  await page.keyboard.press('Control+Enter');
  await until(page, () => navigator.clipboard.readText().then((text) => text === 'typed body more'));
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'row a/b');
  assert.equal(await page.locator('dialog').count(), 0);

  // Delete moves the focused row's prompt to the trash and leaves the other prompt open in
  // the editor as it was, unsaved input and all; in the trash it asks before deleting
  // permanently.
  await page.focus(`[data-id="${idOf(1)}"]`);
  await page.keyboard.press('Delete');
  await toast(page, '已移至回收站 撤销');
  await until(page, () => !Array.from(document.querySelectorAll('.row strong')).some((s) => s.textContent === 'entry 1'));
  assert.ok((await harness.vault('snapshot')).entries.find((e) => e.id === idOf(1)).deleted_at);
  assert.equal(await page.locator('dialog').count(), 0);
  assert.equal(await page.inputValue('#editor-form [name="body"]'), 'typed body more');
  assert.equal(await page.textContent('#editor-form .state'), '有尚未保存的输入');
  await page.click('.toast .undo');
  await until(page, () => Array.from(document.querySelectorAll('.row strong')).some((s) => s.textContent === 'entry 1'));
  assert.equal(await page.inputValue('#editor-form [name="body"]'), 'typed body more');
  await page.focus(`[data-id="${idOf(1)}"]`);
  await page.keyboard.press('Delete');
  await until(page, () => !Array.from(document.querySelectorAll('.row strong')).some((s) => s.textContent === 'entry 1'));
  await page.click('[data-view="trash"]');
  await choose(page, 'discard');
  await listSettled(page);
  await page.focus('.list button[data-id]');
  await page.keyboard.press('Delete');
  assert.equal(await dialogTitle(page), '永久删除此条目？');
  await page.keyboard.press('Escape');
  await noDialog(page);
  await done();
});

test('tooltips name the keys, and ? opens the list of shortcuts in either language', async (t) => {
  const { page, harness, done } = await openLibrary(t);
  const tips = () =>
    page.evaluate(() => ({
      search: document.getElementById('search').title,
      new: document.querySelector('.toolbar [data-action="new"]').title,
    }));
  assert.deepEqual(await tips(), { search: 'Ctrl+F 或 /', new: 'Ctrl+N' });
  await page.focus('.list button[data-id]');
  await page.keyboard.press('?');
  assert.equal(await dialogTitle(page), '键盘快捷键');
  assert.ok((await page.textContent('dialog[open] dl')).includes('Ctrl+Shift+C'));
  await page.keyboard.press('Escape');
  await noDialog(page);

  await harness.vault('settings', Object.assign((await harness.vault('snapshot')).settings, { locale: 'en' }));
  await until(page, () => document.documentElement.lang === 'en');
  assert.deepEqual(await tips(), { search: 'Ctrl+F or /', new: 'Ctrl+N' });
  await page.click('[data-action="shortcuts"]');
  assert.equal(await dialogTitle(page), 'Keyboard shortcuts');
  await done();
});

// The search box's keys act on what the search shows: never on the prompt open in the
// editor that the search has hidden.
test('in the search box, ↓ enters the results and Enter and Ctrl+Enter act on the first', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: 'Email reply', body: 'reply politely' }),
        record({ id: idOf(2), title: 'Code review', body: 'review this code' }),
        record({ id: idOf(3), title: 'Weekly', body: 'weekly notes' }),
      ]),
  });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  await page.click(`[data-id="${idOf(1)}"]`);
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'Email reply');

  await page.keyboard.press('Control+f');
  await page.keyboard.type('review');
  await page.keyboard.press('Control+Enter');
  await toast(page, '已复制：Code review');
  assert.equal(await clipboard(), 'review this code');

  await page.keyboard.press('ArrowDown');
  await until(page, () => document.activeElement.closest('.row')?.querySelector('strong').textContent === 'Code review');
  await page.keyboard.press('Control+f');
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'Code review');

  // Nothing listed: nothing copied, nothing opened.
  await page.evaluate(() => navigator.clipboard.writeText('before'));
  await page.fill('#search', 'nothing like this');
  await listSettled(page);
  for (const key of ['Control+Enter', 'Enter', 'ArrowDown']) await page.keyboard.press(key);
  await listSettled(page);
  assert.equal(await clipboard(), 'before');
  assert.equal(await focused(page), 'search');
  assert.equal(await page.inputValue('#editor-form [name="title"]'), 'Code review');
  await done();
});

test('Ctrl+1 to Ctrl+4 open the views; the shortcuts panel lists every key, the global one too, in one column', async (t) => {
  const { page, done } = await openLibrary(t);
  const current = () => page.getAttribute('[data-view][aria-current="page"]', 'data-view');
  for (const [key, view] of [['4', 'settings'], ['3', 'trash'], ['2', 'conflicts'], ['1', 'library']]) {
    await page.keyboard.press('Control+' + key);
    await until(page, (v) => document.querySelector('[data-view][aria-current="page"]')?.getAttribute('data-view') === v, view);
    assert.equal(await current(), view);
  }
  await page.keyboard.press('F1');
  await dialogTitle(page);
  const panel = await page.evaluate(() => {
    const lists = Array.from(document.querySelectorAll('dialog[open] dl.shortcuts'));
    return {
      lists: lists.length,
      left: new Set(Array.from(document.querySelectorAll('dialog[open] dd')).map((dd) => Math.round(dd.getBoundingClientRect().left))).size,
      text: lists.map((dl) => dl.textContent).join(' '),
    };
  });
  assert.equal(panel.lists, 2);
  assert.equal(panel.left, 1, 'every meaning starts at the same place');
  for (const key of ['Ctrl+1', 'Ctrl+4', 'tessary --quick']) assert.ok(panel.text.includes(key), key);
  await done();
});
