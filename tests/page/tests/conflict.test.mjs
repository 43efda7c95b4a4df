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
