// The list's order: recently used (the default, and always in the quick window), recently
// edited, title; copying counts a use on this device without changing the record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, toast, texts, payloadsOf, listSettled } from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const day = (d) => `2024-0${d}-01T08:00:00.000Z`;
const LIBRARY = [
  record({ id: idOf(1), title: 'b title', body: 'one', created_at: day(1), updated_at: day(6) }),
  record({ id: idOf(2), title: 'A title', body: 'two', created_at: day(2), updated_at: day(3) }),
  record({ id: idOf(3), title: '', body: 'three', created_at: day(3), updated_at: day(4) }),
  record({ id: idOf(4), title: 'title 10', body: 'four', created_at: day(1), updated_at: day(1) }),
  record({ id: idOf(5), title: 'title 9', body: 'five', created_at: day(1), updated_at: day(1) }),
];

const titles = (page) => texts(page, '.row strong');

test('recently used leads, a copy moves its prompt up without making it pending; other orders', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.rows(LIBRARY) });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  // Never used: newest first; equal times keep the library's order.
  assert.deepEqual(await titles(page), ['无标题', 'A title', 'b title', 'title 10', 'title 9']);
  assert.equal(await page.inputValue('#sort'), 'used');

  const before = (await harness.vault('snapshot')).entries.find((e) => e.id === idOf(1));
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.click('[data-action="copy"]');
  await toast(page, '已复制：b title');
  await until(page, () => document.querySelector('.row strong').textContent === 'b title');
  assert.deepEqual(await payloadsOf(harness, 'record-use'), [{ id: idOf(1) }]);
  const after = (await harness.vault('snapshot')).entries.find((e) => e.id === idOf(1));
  assert.deepEqual(after, before, 'the record and its outbox mark are unchanged');
  assert.equal((await harness.vault('snapshot')).status, 'local');

  // The quick window (another window of the same program) shows the copied prompt first.
  const quick = await browser.context.newPage();
  t.after(() => quick.close());
  await quick.goto(harness.url + '?quick=1');
  await quick.locator('.row').first().waitFor();
  assert.deepEqual((await titles(quick)).slice(0, 2), ['b title', '无标题']);
  assert.equal(await quick.locator('#sort').count(), 0);

  await page.selectOption('#sort', 'edited');
  await until(page, () => document.querySelector('.row strong').textContent === 'b title');
  await listSettled(page);
  assert.deepEqual(await titles(page), ['b title', '无标题', 'A title', 'title 10', 'title 9']);
  await page.selectOption('#sort', 'title');
  await until(page, () => document.querySelector('.row strong').textContent === 'A title');
  await listSettled(page);
  // Case and numbers as people read them; untitled last.
  assert.deepEqual(await titles(page), ['A title', 'b title', 'title 9', 'title 10', '无标题']);

  // A new prompt lands at the top of "recently used".
  await page.selectOption('#sort', 'used');
  await page.click('.toolbar [data-action="new"]');
  await page.fill('#editor-form [name="title"]', 'brand new');
  await page.fill('#editor-form [name="body"]', 'x');
  await page.click('#editor-form [type="submit"]');
  await toast(page, '已保存到本机');
  await until(page, () => document.querySelector('.row strong').textContent === 'brand new');
  await done();
});
