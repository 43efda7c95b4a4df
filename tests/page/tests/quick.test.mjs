// The quick window (index.html?quick=1): list and search only, a row click copies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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
  assert.equal(await page.textContent('.footer'), '点击提示词即可复制。');
  assert.deepEqual(await texts(page, '.topbar button'), ['完整窗口']);
  const hidden = await page.evaluate(() => ({
    sidebar: getComputedStyle(document.querySelector('.sidebar')).display,
    editor: getComputedStyle(document.querySelector('.editor')).display,
    boxes: document.querySelectorAll('[data-select]').length,
    toolbarButtons: document.querySelectorAll('.toolbar button').length,
  }));
  assert.deepEqual(hidden, { sidebar: 'none', editor: 'none', boxes: 0, toolbarButtons: 0 });

  await page.click(`[data-id="${idOf(1)}"]`);
  await toast(page, '已复制');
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
