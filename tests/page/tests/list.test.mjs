// The list: filter and search, trash, purged entries, previews, the small line, the
// conflict count, empty states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf, signIn } from '../support/harness.mjs';
import { until, texts, searchFor, listSettled } from '../support/page.mjs';

const GONE = '2099-01-01T00:00:00.000Z'; // a deletion date that never expires in the test
const LONG = '长'.repeat(170) + 'ABCDEFGHIJ' + 'tail beyond the preview';
const EXACT = 'x'.repeat(180);

const library = [
  record({ id: idOf(1), title: 'Alpha Report', body: 'first BODY text', tags: ['Work'] }),
  record({ id: idOf(2), title: 'beta', body: 'second', tags: ['Travel', 'Ideas'] }),
  record({ id: idOf(3), title: 'Gamma alpha', body: 'in the trash', deleted_at: GONE }),
  record({ id: idOf(4), title: '', body: '', deleted_at: GONE, purged_at: GONE, operation_id: 'op-4' }),
  record({ id: idOf(5), title: 'copy', body: 'conflict', tags: ['t1', 't2'], conflict_of: idOf(1), operation_id: 'op-5' }),
  record({ id: idOf(6), title: 'binned copy', body: 'x', conflict_of: idOf(1), deleted_at: GONE }),
  record({ id: idOf(7), title: 'long', body: LONG }),
  record({ id: idOf(8), title: 'exact', body: EXACT, operation_id: 'op-8' }),
  record({ id: idOf(9), title: '', body: 'no title' }),
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const rowTitles = (page) => texts(page, '.row strong');

async function search(page, text) {
  await searchFor(page, text);
  await until(page, (want) => document.activeElement.id === 'search' && document.activeElement.value === want, text);
}

test('rows show title, a 180-unit preview and the small line in its variants', async (t) => {
  const { page, done } = await openPage(t, browser, { seed: (h) => h.rows(library) });
  const rows = await page.$$eval('.row', (els) =>
    els.map((el) => ({
      id: el.querySelector('[data-id]').dataset.id,
      title: el.querySelector('strong').textContent,
      preview: el.querySelector('p').textContent,
      small: el.querySelector('small').textContent,
      label: el.querySelector('[data-select]').getAttribute('aria-label'),
    }))
  );
  // Library order is the snapshot's; trash, purged and deleted copies are not here.
  assert.deepEqual(
    rows.map((r) => r.id),
    [1, 2, 5, 7, 8, 9].map(idOf)
  );
  const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
  assert.equal(byId[idOf(1)].small, 'Work');
  assert.equal(byId[idOf(2)].small, 'Travel · Ideas');
  // A guest's changes have no account to wait for: no pending mark.
  assert.equal(byId[idOf(5)].small, '冲突副本 · t1 · t2');
  assert.equal(byId[idOf(7)].small, '');
  assert.equal(byId[idOf(8)].small, '');
  assert.equal(byId[idOf(7)].preview, LONG.slice(0, 180));
  assert.equal(byId[idOf(8)].preview, EXACT);
  assert.equal(byId[idOf(9)].title, '无标题');
  assert.equal(byId[idOf(9)].label, '选择 无标题');
  assert.equal(byId[idOf(1)].label, '选择 Alpha Report');
  assert.equal(await page.textContent('.footer'), '本机优先 · 6 条可见 · 导出文件无需Tessary即可阅读');
  // The stylesheet clamps the preview to one line (two in comfortable rows).
  const lines = () =>
    page.$eval(`[data-id="${idOf(7)}"] p`, (p) => Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight)));
  assert.equal(await lines(), 1);
  await page.evaluate(() => document.documentElement.setAttribute('data-density', 'comfortable'));
  assert.equal(await lines(), 2);
  await done();
});

test('search is case-insensitive over title, body and tags; the trash searches the trash', async (t) => {
  const { page, done } = await openPage(t, browser, { seed: (h) => h.rows(library) });
  const cases = [
    ['ALPHA', ['Alpha Report']],
    ['body', ['Alpha Report']],
    ['travel', ['beta']],
    ['IDEAS', ['beta']],
    ['CONFLICT', ['copy']],
    ['tail beyond', ['long']],
    ['', ['Alpha Report', 'beta', 'copy', 'long', 'exact', '无标题']],
  ];
  for (const [text, titles] of cases) {
    await search(page, text);
    assert.deepEqual(await rowTitles(page), titles, `search "${text}"`);
  }
  await search(page, 'nothing like this');
  assert.deepEqual(await texts(page, '.list .empty h2, .list .empty p, .list .empty button'), [
    '没有匹配的提示词',
    '试试其他关键词，或返回全部提示词。',
    '清除搜索',
  ]);
  assert.equal(await page.textContent('.footer'), '本机优先 · 0 条可见 · 导出文件无需Tessary即可阅读');
  await page.click('[data-action="clear-search"]');
  await until(page, () => document.activeElement.id === 'search' && document.querySelectorAll('.row').length === 6);
  await search(page, 'nothing like this');

  // A view change clears the search; the trash holds deleted entries only, never purged.
  await page.click('[data-view="trash"]');
  await listSettled(page);
  assert.equal(await page.inputValue('#search'), '');
  assert.deepEqual(await rowTitles(page), ['Gamma alpha', 'binned copy']);
  await search(page, 'ALPHA');
  assert.deepEqual(await rowTitles(page), ['Gamma alpha']);
  await search(page, 'report');
  assert.deepEqual(await rowTitles(page), []);

  await page.click('[data-view="conflicts"]');

  await listSettled(page);
  assert.deepEqual(await rowTitles(page), ['copy']);
  await done();
});

test("an account's pending entries are marked; the trash counts the days left", async (t) => {
  const DAY = 86400000;
  const ago = (days) => new Date(Date.now() - days * DAY - 60000).toISOString();
  const { page, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.rows(
        [
          record({ id: idOf(1), title: 'pending', tags: ['x'], operation_id: 'op-1' }),
          record({ id: idOf(2), title: 'fresh', deleted_at: ago(0), tags: ['x'] }),
          record({ id: idOf(3), title: 'old', deleted_at: ago(29) }),
        ],
        'acct-1'
      );
    },
  });
  await until(page, () => document.querySelector('.row small')?.textContent === 'x · 待同步');
  await page.click('[data-view="trash"]');
  await listSettled(page);
  const small = await page.$$eval('.row', (rows) =>
    Object.fromEntries(rows.map((r) => [r.querySelector('strong').textContent, r.querySelector('small').textContent]))
  );
  assert.deepEqual(small, { fresh: '剩余 30 天 · x', old: '剩余 1 天' });
  await done();
});

test('the conflict count leaves out deleted copies and disappears at zero', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.rows(library) });
  assert.equal(await page.textContent('[data-view="conflicts"]'), '冲突版本 · 1');
  // Another window resolves the copy: the event brings the new count.
  await harness.vault('resolve', { id: idOf(5) });
  await until(page, () => document.querySelector('[data-view="conflicts"]').textContent === '冲突版本');
  await page.click('[data-view="conflicts"]');
  await listSettled(page);
  assert.deepEqual(await texts(page, '.list .empty h2, .list .empty p'), [
    '没有待处理冲突',
    '试试其他关键词，或返回全部提示词。',
  ]);
  await done();
});

test('empty states of the library and the trash', async (t) => {
  const { page, harness, done } = await openPage(t, browser);
  // One empty state, in the list; the editor column says nothing more.
  assert.deepEqual(await texts(page, '.list .empty h2, .list .empty p'), [
    '留住下一次会用到的提示词',
    '无需登录，先在这里写下第一条。内容会保存到本机。',
  ]);
  assert.equal(await page.locator('.editor .empty').count(), 0);
  await harness.vault('save', record({ title: 'first', body: 'b' }));
  await until(page, () => document.querySelectorAll('.row').length === 1);
  assert.deepEqual(await texts(page, '.editor .empty h2, .editor .empty p, .editor .empty button'), [
    '随时取用，也安心保存',
    '选择一条提示词进行复制或编辑，也可以新建。离线时所有修改都会留在本机。',
    '新建提示词',
  ]);
  await page.click('[data-view="trash"]');
  await listSettled(page);
  assert.deepEqual(await texts(page, '.list .empty h2, .list .empty p'), [
    '回收站为空',
    '试试其他关键词，或返回全部提示词。',
  ]);
  assert.equal(
    await page.textContent('.workspace > p.notice'),
    '删除的条目保留 30 天。永久删除后无法从资料库恢复。'
  );
  await done();
});

// How many rows the list shows whole, and how many lines a row's title takes.
function fit(page) {
  return page.evaluate(() => {
    const list = document.querySelector('.list').getBoundingClientRect();
    const rows = Array.from(document.querySelectorAll('.row[data-key]'));
    const whole = rows.filter((row) => {
      const r = row.getBoundingClientRect();
      return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5;
    });
    const strong = rows[0].querySelector('strong');
    return {
      whole: whole.length,
      height: rows[0].offsetHeight,
      titleLines: Math.round(strong.getBoundingClientRect().height / parseFloat(getComputedStyle(strong).lineHeight)),
      // Each row sits at its index times the row height.
      placed: rows.every((row) => Math.abs(row.getBoundingClientRect().top - list.top - Number(row.dataset.index) * row.offsetHeight) < 1),
    };
  });
}

const many = Array.from({ length: 30 }, (_, i) =>
  record({ id: idOf(i + 1), title: i === 0 ? 'T'.repeat(100) : `prompt ${i + 1}`, body: 'line one\nline two\nline three', tags: ['work', 'writing'] })
);

test('compact rows fit 8 at the default window and 6 in the quick window; comfortable is a setting', async (t) => {
  const main = await openPage(t, browser, { seed: (h) => h.rows(many), viewport: { width: 980, height: 720 } });
  await listSettled(main.page);
  const compact = await fit(main.page);
  assert.ok(compact.whole >= 8, `${compact.whole} rows`);
  assert.equal(compact.titleLines, 1);
  assert.ok(compact.placed);

  const settings = (await main.harness.vault('snapshot')).settings;
  await main.harness.vault('settings', { ...settings, density: 'comfortable' });
  await until(main.page, () => document.documentElement.dataset.density === 'comfortable');
  await listSettled(main.page);
  const comfortable = await fit(main.page);
  assert.ok(comfortable.height > compact.height, `${comfortable.height} > ${compact.height}`);
  assert.ok(comfortable.placed);
  await main.done();

  const quick = await openPage(t, browser, { seed: (h) => h.rows(many), viewport: { width: 460, height: 560 }, quick: true });
  await listSettled(quick.page);
  const inQuick = await fit(quick.page);
  assert.ok(inQuick.whole >= 6, `${inQuick.whole} rows`);
  await quick.done();
});

test('English sidebar labels stay on one line; a toast never covers the status lines', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.rows(many.slice(0, 3)), viewport: { width: 980, height: 720 } });
  await harness.vault('settings', { ...(await harness.vault('snapshot')).settings, locale: 'en' });
  await until(page, () => document.documentElement.lang === 'en');
  const wrapped = await page.evaluate(() =>
    Array.from(document.querySelectorAll('.sidebar button'))
      .filter((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size > 1;
      })
      .map((b) => b.textContent)
  );
  assert.deepEqual(wrapped, []);

  await page.click(`[data-id="${idOf(2)}"]`);
  await page.fill('#editor-form [name="body"]', 'changed');
  await page.click('#editor-form [type="submit"]');
  await until(page, () => document.querySelector('.toast'));
  const overlaps = await page.evaluate(() => {
    const toast = document.querySelector('.toast').getBoundingClientRect();
    return ['.topbar .status', '#editor-form .state'].filter((selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return r.left < toast.right && toast.left < r.right && r.top < toast.bottom && toast.top < r.bottom;
    });
  });
  assert.deepEqual(overlaps, []);
  await done();
});

test('the trash pane offers no Create and its fields look read-only; the settings footer counts nothing', async (t) => {
  const { page, done } = await openPage(t, browser, { seed: (h) => h.rows(library) });
  await page.click('[data-view="trash"]');
  await listSettled(page);
  assert.equal(await page.locator('.editor [data-action="new"]').count(), 0);
  await page.click(`[data-id="${idOf(3)}"]`);
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'Gamma alpha');
  const looks = await page.evaluate(() => {
    const style = (el) => getComputedStyle(el);
    const title = document.querySelector('#editor-form [name="title"]');
    const search = document.getElementById('search');
    return { readonly: title.readOnly, sameBorder: style(title).borderStyle === style(search).borderStyle, sameBackground: style(title).backgroundColor === style(search).backgroundColor };
  });
  assert.deepEqual(looks, { readonly: true, sameBorder: false, sameBackground: false });

  await page.click('[data-view="settings"]');
  await page.locator('.settings').waitFor();
  assert.equal(await page.textContent('.footer'), '本机优先 · 导出文件无需Tessary即可阅读');
  await done();
});
