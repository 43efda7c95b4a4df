// The quick window (index.html?quick=1): list and search only, a row click copies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, toast, texts, invoked } from '../support/page.mjs';

const LONG_BODY = '第一段'.repeat(100) + '\n结尾';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

test('the quick window lists, searches and copies the full body with one click', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    quick: true,
    viewport: { width: 460, height: 560 },
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: '长文', body: LONG_BODY }),
        record({ id: idOf(2), title: 'other', body: 'short' }),
      ]),
  });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  assert.equal(await page.textContent('h1'), '快速取用');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  assert.equal(await page.textContent('.footer'), '点击或按 Enter 复制 · ↑↓ 选择 · Esc 关闭');
  assert.deepEqual(await texts(page, '.topbar button'), ['完整窗口']);
  const hidden = await page.evaluate(() => ({
    sidebar: getComputedStyle(document.querySelector('.sidebar')).display,
    editor: getComputedStyle(document.querySelector('.editor')).display,
    boxes: document.querySelectorAll('[data-select]').length,
    toolbarButtons: document.querySelectorAll('.toolbar button').length,
  }));
  assert.deepEqual(hidden, { sidebar: 'none', editor: 'none', boxes: 0, toolbarButtons: 0 });

  await page.click(`[data-id="${idOf(1)}"]`);
  await toast(page, '已复制：长文');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LONG_BODY);
  // No editor opened: the click only copied.
  assert.equal(await page.locator('.row.active').count(), 0);

  await page.click('#search');
  await page.keyboard.type('OTH');
  await until(page, () => document.querySelectorAll('.row').length === 1);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  assert.equal(await page.inputValue('#search'), 'OTH');

  await page.click('[data-action="open-main"]');
  await invoked(harness, 'open-main');
  await done();
});

// The shell hides the quick window when the page closes it: count the requests instead.
const COUNT_CLOSES = () => {
  window.__closed = 0;
  window.close = () => {
    window.__closed += 1;
  };
};
const closes = (page) => page.evaluate(() => window.__closed);
const current = (page) =>
  page.evaluate(() => {
    const row = document.querySelector('.row.current');
    const search = document.getElementById('search');
    return {
      title: row && row.querySelector('strong').textContent,
      named: row !== null && search.getAttribute('aria-activedescendant') === row.id,
      focus: document.activeElement.id || document.activeElement.getAttribute('data-id'),
    };
  });

// A key that moves the highlight may wait for rows still on their way from the core: the
// highlight must reach `expected` within a moment (a key lost or undone by a late answer
// never does).
async function settledOn(page, expected, what) {
  const end = Date.now() + 3000;
  let seen = await current(page);
  while (!isDeepStrictEqual(seen, expected) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 20));
    seen = await current(page);
  }
  assert.deepEqual(seen, expected, what);
}

test('the quick window works by keys alone: filter, arrows, Enter copies and closes, Escape', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    quick: true,
    viewport: { width: 460, height: 560 },
    beforeLoad: (p) => p.addInitScript(COUNT_CLOSES),
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: 'alpha one', body: 'body one' }),
        record({ id: idOf(2), title: 'beta', body: 'body two' }),
        record({ id: idOf(3), title: 'alpha three', body: 'body three' }),
      ]),
  });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  assert.deepEqual(await current(page), { title: 'alpha one', named: true, focus: 'search' });

  await page.keyboard.type('alpha');
  await until(page, () => document.querySelectorAll('.row').length === 2);
  // Down past the end stays on the last result; the focus never leaves the search box.
  for (const [key, title] of [
    ['ArrowDown', 'alpha three'],
    ['ArrowDown', 'alpha three'],
    ['ArrowUp', 'alpha one'],
    ['ArrowDown', 'alpha three'],
  ]) {
    await page.keyboard.press(key);
    await settledOn(page, { title, named: true, focus: 'search' }, key);
  }
  await page.keyboard.press('Enter');
  await toast(page, '已复制：alpha three');
  assert.equal(await clipboard(), 'body three');
  assert.equal(await closes(page), 1);
  // It opens again on a fresh search (drawn in the next frame), the prompt used last first
  // and highlighted.
  await until(page, () => document.getElementById('search').value === '');
  await until(page, () => document.querySelector('.row.current strong')?.textContent === 'alpha three');
  assert.equal(await page.locator('.row').count(), 3);

  // Escape clears a search first and closes only an empty one.
  await page.keyboard.type('bet');
  await until(page, () => document.querySelectorAll('.row').length === 1);
  assert.equal((await current(page)).title, 'beta');
  await page.keyboard.press('Escape');
  await until(page, () => document.querySelectorAll('.row').length === 3);
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await closes(page), 1);
  await page.keyboard.press('Escape');
  assert.equal(await closes(page), 2);

  // Type, Escape, Tab, Enter copies the row that is shown highlighted: the list is one
  // Tab stop, on the highlighted row.
  await page.keyboard.type('beta');
  await until(page, () => document.querySelectorAll('.row').length === 1);
  await page.keyboard.press('Escape');
  await until(page, () => document.querySelectorAll('.row').length === 3);
  await page.keyboard.press('Tab');
  assert.deepEqual(await current(page), { title: 'alpha three', named: true, focus: idOf(3) });
  await page.keyboard.press('ArrowDown');
  assert.equal((await current(page)).focus, idOf(1));
  await page.keyboard.press('Enter');
  await toast(page, '已复制：alpha one');
  assert.equal(await clipboard(), 'body one');
  assert.equal(await closes(page), 3);
  await done();
});

test('a change made elsewhere reaches the quick window', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { quick: true });
  await harness.vault('save', {
    id: '',
    title: 'from the main window',
    body: 'b',
    tags: [],
    created_at: '',
    updated_at: '',
  });
  await until(page, () => document.querySelector('.row strong')?.textContent === 'from the main window');
  await done();
});
