// Text from data is shown literally and never becomes markup or script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, signIn, WAIT_MS } from '../support/harness.mjs';
import { until, toast, dialogTitle, choose, noDialog, invoked, searchFor } from '../support/page.mjs';

const XSS = [
  '<img src=x onerror="window.__xss=1">',
  '"><script>window.__xss=2</script>',
  "'><svg onload=window.__xss=3>",
  '&amp; &lt;b&gt; &#39;',
  '<b>bold</b> "double" \'single\'',
].join(' ');
// An id from the service is stored unchanged; it lands inside attributes.
const ODD_ID = 'id"><img src=x onerror="window.__xss=4">';
const ORIGINAL_ID = "orig'><b>x</b>";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

// No element the data could have smuggled in, and no canary set.
async function assertInert(page) {
  const found = await page.evaluate(() => ({
    injected: document.querySelectorAll('body img, body script, body svg, body b, body iframe').length,
    canary: window.__xss === undefined ? null : window.__xss,
  }));
  assert.deepEqual(found, { injected: 0, canary: null });
}

test('titles, bodies, tags, ids, e-mail, status and warning are shown literally', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, XSS);
      await h.rows(
        [
          record({ id: ORIGINAL_ID, title: XSS, body: XSS, tags: [XSS, '<i>tag</i>'] }),
          record({ id: ODD_ID, title: 'copy ' + XSS, body: 'b', conflict_of: ORIGINAL_ID }),
        ],
        'acct-1'
      );
      await h.rows([record({ id: 'guest-1', title: 'guest' })], 'guest');
      await h.status(XSS);
      await h.override({ warning: XSS });
    },
  });
  const shown = await page.evaluate((id) => {
    const row = Array.from(document.querySelectorAll('.row')).find((r) => r.querySelector('[data-id]').dataset.id === id);
    return {
    title: row.querySelector('strong').textContent,
    preview: row.querySelector('p').textContent,
    small: row.querySelector('small').textContent,
    label: row.querySelector('[data-select]').getAttribute('aria-label'),
    email: document.querySelector('.account p').textContent,
    status: document.querySelector('.status').textContent,
    warning: document.querySelector('.notice.warning').textContent,
    ids: Array.from(document.querySelectorAll('[data-id]'), (b) => b.dataset.id),
    };
  }, ORIGINAL_ID);
  assert.deepEqual(shown, {
    title: XSS,
    preview: XSS.slice(0, 180),
    small: XSS + ' · <i>tag</i>',
    label: '选择 ' + XSS,
    email: XSS,
    status: XSS,
    warning: XSS,
    ids: [ODD_ID, ORIGINAL_ID].sort(),
  });

  // The editor holds the same text in its fields, and the conflict copy points back.
  await page.click(`.row:has-text("copy") [data-id]`);
  assert.equal(await page.inputValue('#editor-form [name="title"]'), 'copy ' + XSS);
  assert.equal(await page.getAttribute('[data-original]', 'data-original'), ORIGINAL_ID);
  await page.click('[data-original]');
  await until(page, () => (document.querySelector('#editor-form [name="body"]')?.value ?? 'b') !== 'b');
  assert.equal(await page.inputValue('#editor-form [name="body"]'), XSS);
  assert.equal(await page.inputValue('#editor-form [name="tags"]'), XSS + ', <i>tag</i>');

  // The merge dialog names the e-mail as text.
  await page.click('[data-action="merge-guest"]');
  await dialogTitle(page);
  assert.equal(
    await page.textContent('dialog[open] p'),
    `将 1 条内容归入 ${XSS} 并同步；账号原有内容会保留。`
  );
  await assertInert(page);
  await choose(page, 'cancel');
  await noDialog(page);

  // A search for markup is a search for text.
  await searchFor(page, '<b>bold</b>');
  assert.equal(await page.inputValue('#search'), '<b>bold</b>');
  assert.equal(await page.locator('.row').count(), 2);
  await assertInert(page);
  await done();
});

test('error texts reach toasts and the start error panel as plain text', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.override({ fail: { sync: XSS } });
    },
  });
  await page.click('[data-action="sync"]');
  assert.equal(await toast(page, XSS), XSS);
  await assertInert(page);

  await harness.override({ fail: { overview: XSS } });
  await page.reload();
  await page.locator('.error-panel').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.textContent('.error-panel p'), XSS);
  await assertInert(page);
  await invoked(harness, 'sync', 1);
  await done();
});

// A value inside a fixed sentence is isolated: a direction override in an e-mail (U+202E)
// reverses the e-mail alone, never the sentence's own words after it.
test('a right-to-left override in a value does not reorder the sentence around it', async (t) => {
  const { page, done } = await openPage(t, browser, {
    seed: async (h) => {
      await h.rows([record({ id: 'guest-1', title: 'g' })]);
      await signIn(h, 'evil\u202Emoc.elpmaxe@x');
    },
  });
  await page.click('[data-action="merge-guest"]');
  await dialogTitle(page);
  // In the sentence "… 并同步；账号原有内容会保留。" 并 stays left of 留 on screen.
  const order = await page.$eval('dialog[open] p', (p) => {
    const text = p.textContent;
    const xOf = (ch) => {
      const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.lastIndexOf(ch);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        return range.getBoundingClientRect().left;
      }
      return null;
    };
    return { text, before: xOf('并'), after: xOf('留') };
  });
  assert.equal(order.text, '将 1 条内容归入 evil\u202Emoc.elpmaxe@x 并同步；账号原有内容会保留。');
  assert.ok(order.before < order.after, `并 at ${order.before}, 留 at ${order.after}`);
  await choose(page, 'cancel');
  await noDialog(page);
  await done();
});
