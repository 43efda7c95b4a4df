// A conflict copy beside the entry it conflicts with: its date, and both versions side by
// side with the lines that differ marked; and the line diff under that view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, listSettled } from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// The local time the page shows for a stored time (this process and the browser share
// the time zone).
function local(text) {
  const d = new Date(text);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

const ORIGINAL_AT = '2024-05-01T08:00:00.000Z';
const COPY_AT = '2024-06-02T21:45:00.000Z';

test('a conflict copy shows its date and both versions side by side, differences marked', async (t) => {
  const { page, done } = await openPage(t, browser, {
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: 'Greeting', body: 'Hello\nHow are you?\nBye', tags: ['a'], updated_at: ORIGINAL_AT }),
        record({
          id: idOf(2),
          title: 'Greeting (phone)',
          body: 'Hello\nHow are you doing?\nBye\nP.S. <b>not markup</b>',
          tags: ['a'],
          conflict_of: idOf(1),
          updated_at: COPY_AT,
        }),
      ]),
  });
  await page.click('[data-view="conflicts"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(2)}"]`);
  await until(page, () => document.querySelector('.compare'));
  assert.equal(await page.textContent('.conflict-note span'), `此条为冲突副本。 修改于 ${local(COPY_AT)}。`);
  assert.deepEqual(await page.$$eval('.diff thead th', (ths) => ths.map((th) => th.textContent)), [
    `原版本 · ${local(ORIGINAL_AT)}`,
    `冲突副本 · ${local(COPY_AT)}`,
  ]);

  // Each group: its heading, then [left, right] per row, a marked side as "-text" / "+text".
  const groups = await page.$$eval('.diff tbody', (bodies) =>
    bodies.map((body) => ({
      heading: body.querySelector('th').textContent,
      rows: Array.from(body.querySelectorAll('tr'))
        .slice(1)
        .map((tr) =>
          Array.from(tr.cells).map((td) =>
            td.querySelector('del') ? '-' + td.textContent : td.querySelector('ins') ? '+' + td.textContent : td.className === 'diff-gap' ? null : td.textContent
          )
        ),
    }))
  );
  assert.deepEqual(groups, [
    { heading: '标题', rows: [['-Greeting', '+Greeting (phone)']] },
    { heading: '标签', rows: [['a', 'a']] },
    {
      heading: '正文',
      rows: [
        ['Hello', 'Hello'],
        ['-How are you?', '+How are you doing?'],
        ['Bye', 'Bye'],
        [null, '+P.S. <b>not markup</b>'],
      ],
    },
  ]);
  assert.equal(await page.$$eval('.diff b', (els) => els.length), 0);

  // The original, opened from the note, is an ordinary entry: no comparison there.
  await page.click('[data-original]');
  await until(page, () => !document.querySelector('.compare'));
  await done();
});

// The comparison sits below the editor's buttons in the one scrolling pane: every control
// of the editor can be brought into view and takes a click there, at the smallest window
// (640×480) and at 200% zoom (the CSS viewport halved).
test('the comparison never covers the editor, at the smallest window and at 200% zoom', async (t) => {
  const long = Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n');
  const { page, done } = await openPage(t, browser, {
    viewport: { width: 1280, height: 780 },
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: 'Original', body: long, tags: ['a'] }),
        record({ id: idOf(2), title: 'Copy', body: long + '\nmore', tags: ['b'], conflict_of: idOf(1) }),
      ]),
  });
  await page.click('[data-view="conflicts"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(2)}"]`);
  await until(page, () => document.querySelector('.compare'));
  const controls = ['[name="title"]', '[name="body"]', '[name="tags"]', '[type="submit"]', '[data-action="copy"]', '[data-action="delete"]', '[data-action="resolve"]'];
  for (const viewport of [
    { width: 1280, height: 780 },
    { width: 640, height: 480 },
    { width: 640, height: 390 },
    { width: 320, height: 240 },
  ]) {
    await page.setViewportSize(viewport);
    const misses = await page.evaluate((selectors) => {
      const form = document.getElementById('editor-form');
      const compare = document.querySelector('.compare');
      const found = [];
      if (compare.getBoundingClientRect().top < form.getBoundingClientRect().bottom - 0.5) found.push('compare overlaps the form');
      for (const selector of selectors) {
        const el = form.querySelector(selector);
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
        if (!hit || !(hit === el || el.contains(hit))) found.push(`${selector} hits ${hit ? hit.outerHTML.slice(0, 60) : 'nothing'}`);
      }
      return found;
    }, controls);
    assert.deepEqual(misses, [], `${viewport.width}×${viewport.height}`);
  }
  await done();
});
