// A library larger than what the list holds: the page asks the core for the rows on screen
// and keeps only those around them, searches in the core, and follows changes made in
// another window without a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, texts, countOf, payloadsOf, searchFor, toast, listSettled } from '../support/page.mjs';

const SIZE = 2000;
const name = (n) => `entry ${String(n).padStart(4, '0')}`;
// Entry 1 is the newest, so "recently used" lists them by number; every hundredth has a
// Chinese tag to search for.
const minute = (n) => new Date(Date.UTC(2024, 0, 1) + (SIZE - n) * 60000).toISOString();
const LIBRARY = Array.from({ length: SIZE }, (_, i) =>
  record({
    id: idOf(i + 1),
    title: name(i + 1),
    body: `body of ${i + 1} `.repeat(20),
    tags: (i + 1) % 100 === 0 ? ['周报'] : [],
    created_at: minute(i + 1),
    updated_at: minute(i + 1),
  })
);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

// Every row on screen that has come: [its place in the list, its title].
const shownRows = (page) =>
  page.$$eval('.list .row[data-key]', (rows) =>
    rows.map((r) => [Number(r.getAttribute('aria-posinset')), r.querySelector('strong').textContent])
  );
const focusedTitle = (page) => page.evaluate(() => document.activeElement.closest('.row')?.querySelector('strong').textContent);

async function settledAt(page, scrollTop) {
  await page.evaluate((top) => {
    document.querySelector('.list').scrollTop = top;
  }, scrollTop);
  await listSettled(page);
}

test('a library larger than the window scrolls, jumps and moves by keys with its rows coming', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.rows(LIBRARY) });
  await until(page, () => document.querySelectorAll('.list .row[data-key]').length > 0);
  assert.equal(await page.textContent('.footer'), `本机优先 · ${SIZE} 条可见 · 导出文件无需Tessary即可阅读`);
  const first = await shownRows(page);
  assert.deepEqual(first[0], [1, name(1)]);
  assert.equal(await page.getAttribute('.list .row', 'aria-setsize'), String(SIZE));
  // The DOM holds a screenful, not the library.
  assert.ok((await page.locator('.list > li').count()) < 40);

  // A jump to the middle: the rows there come, each in its place.
  const height = await page.evaluate(() => document.querySelector('.list').scrollHeight);
  await settledAt(page, Math.round(height / 2));
  const middle = await shownRows(page);
  assert.ok(middle.length > 0);
  for (const [at, title] of middle) assert.equal(title, name(at));
  assert.ok(middle.some(([at]) => at > 900 && at < 1100), JSON.stringify(middle.map(([at]) => at)));
  // And on to the end.
  await settledAt(page, height);
  assert.ok((await shownRows(page)).some(([at, title]) => at === SIZE && title === name(SIZE)));

  // Home, End and the arrows reach rows that were not held when the key was pressed.
  await page.focus('.list .row[data-key] button');
  await page.keyboard.press('Home');
  await until(page, (want) => document.activeElement.closest('.row')?.querySelector('strong').textContent === want, name(1));
  await page.keyboard.press('End');
  await until(page, (want) => document.activeElement.closest('.row')?.querySelector('strong').textContent === want, name(SIZE));
  await page.keyboard.press('ArrowUp');
  await until(page, (want) => document.activeElement.closest('.row')?.querySelector('strong').textContent === want, name(SIZE - 1));
  // Enter opens it; the editor asked for the one entry, whole.
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value !== undefined);
  assert.equal(await page.inputValue('#editor-form [name="title"]'), name(SIZE - 1));
  assert.equal(await page.inputValue('#editor-form [name="body"]'), LIBRARY[SIZE - 2].body);
  // Escape goes back to its row, found in the list however far away the list has scrolled.
  await settledAt(page, 0);
  await page.focus('#editor-form [name="body"]');
  await page.keyboard.press('Escape');
  await until(page, (want) => document.activeElement.closest('.row')?.querySelector('strong').textContent === want, name(SIZE - 1));
  assert.equal(await focusedTitle(page), name(SIZE - 1));

  // The page never asked for the whole library, and each question for rows was bounded.
  assert.equal(await countOf(harness, 'snapshot'), 0);
  const asked = await payloadsOf(harness, 'rows');
  assert.ok(asked.length > 0 && asked.every((q) => q.limit <= 500), JSON.stringify(asked.map((q) => q.limit)));
  await done();
});

test('search narrows in the core, a one-character Chinese search too, and clears', async (t) => {
  const { page, done } = await openPage(t, browser, { seed: (h) => h.rows(LIBRARY) });
  await until(page, () => document.querySelectorAll('.list .row[data-key]').length > 0);
  const footerCount = () => page.$eval('.footer bdi', (el) => el.textContent);

  await searchFor(page, 'ENTRY 1999');
  assert.deepEqual(await texts(page, '.row strong'), [name(1999)]);
  await searchFor(page, '周');
  assert.equal(await footerCount(), '20');
  assert.deepEqual((await shownRows(page)).slice(0, 2), [[1, name(100)], [2, name(200)]]);
  await searchFor(page, 'nothing like this');
  assert.equal(await page.textContent('.list .empty h2'), '没有匹配的提示词');
  await page.click('.list .empty [data-action="clear-search"]');
  await until(page, (size) => document.querySelector('.footer bdi').textContent === String(size), SIZE);
  assert.equal(await page.inputValue('#search'), '');
  await done();
});

test('a change from the other window shows without a reload; unsaved input survives it', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'one', body: 'first body' }), record({ id: idOf(2), title: 'two' })]),
  });
  const other = await browser.context.newPage();
  t.after(() => other.close());
  await other.goto(harness.url);
  const titleField = '#editor-form [name="title"]';
  const bodyField = '#editor-form [name="body"]';
  // Typing before the entry the click opens is drawn would fill the form open before.
  const renameIn = async (p, from, title) => {
    await p.click(`[data-id="${idOf(1)}"]`);
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await until(p, ([sel, want]) => document.querySelector(sel)?.value === want, [titleField, from]);
    await p.fill(titleField, title);
    await p.click('#editor-form [type="submit"]');
    await toast(p, '已保存到本机');
  };

  // The entry open here, unchanged here, follows the other window's save.
  await page.click(`[data-id="${idOf(1)}"]`);
  await until(page, (sel) => document.querySelector(sel)?.value === 'one', titleField);
  await renameIn(other, 'one', 'renamed');
  await until(page, (sel) => document.querySelector(sel)?.value === 'renamed', titleField);
  await until(page, () => Array.from(document.querySelectorAll('.row strong'), (el) => el.textContent).includes('renamed'));

  // Input typed here stays through the next change there: the row follows, the editor not.
  await page.fill(bodyField, 'typed here');
  await renameIn(other, 'renamed', 'renamed twice');
  await until(page, () => Array.from(document.querySelectorAll('.row strong'), (el) => el.textContent).includes('renamed twice'));
  assert.equal(await page.inputValue(bodyField), 'typed here');
  assert.equal(await page.inputValue(titleField), 'renamed');
  assert.equal(await page.textContent('#editor-form .state'), '有尚未保存的输入');
  await done();
});
