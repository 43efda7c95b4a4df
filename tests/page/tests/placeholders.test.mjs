// Placeholders: {{name}} fields are asked for on copy (main and quick window, by keys), the
// last values come back, {{{{ and }}}} are literal braces, a body without fields copies at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, toast, dialogTitle, noDialog, countOf } from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const TEMPLATE = 'Dear {{name}}, about {{ topic }}. Literal {{{{x}}}}, {{ not a field\n}}. Again {{name}}.';
const LIBRARY = [
  record({ id: idOf(1), title: 'letter', body: TEMPLATE }),
  record({ id: idOf(2), title: 'plain', body: 'no fields {{{{kept}}}}' }),
];

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const fieldLabels = (page) => page.$$eval('dialog[open] label span', (els) => els.map((el) => el.textContent));

test('copying asks for each field, fills the body and remembers the values', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.rows(LIBRARY) });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.click('[data-action="copy"]');
  assert.equal(await dialogTitle(page), '填写占位内容');
  assert.deepEqual(await fieldLabels(page), ['name', 'topic']);
  await page.keyboard.type('Ann');
  await page.keyboard.press('Tab');
  await page.keyboard.type('tea');
  await page.keyboard.press('Enter');
  await toast(page, '已复制：letter');
  assert.equal(await clipboard(page), 'Dear Ann, about tea. Literal {{x}}, {{ not a field\n}}. Again Ann.');
  assert.equal(await countOf(harness, 'record-use'), 1);

  // The last values come back; Escape copies nothing.
  await page.keyboard.press('Escape'); // out of the editor, onto the list
  await page.keyboard.press('Control+Enter');
  await dialogTitle(page);
  assert.deepEqual(await page.$$eval('dialog[open] input', (els) => els.map((el) => el.value)), ['Ann', 'tea']);
  await page.keyboard.press('Escape');
  await noDialog(page);
  assert.equal(await countOf(harness, 'record-use'), 1);

  // No fields: copied at once, the escapes read as braces.
  await page.click(`[data-id="${idOf(2)}"]`);
  await page.click('[data-action="copy"]');
  await until(page, () => navigator.clipboard.readText().then((text) => text === 'no fields {{kept}}'));
  assert.equal(await page.locator('dialog').count(), 0);
  await done();
});

test('the quick window fills placeholders by keys alone, then copies and closes', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    quick: true,
    seed: (h) => h.rows(LIBRARY),
    beforeLoad: (p) =>
      p.addInitScript(() => {
        window.__closed = 0;
        window.close = () => {
          window.__closed += 1;
        };
      }),
  });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  await page.keyboard.type('letter');
  await until(page, () => document.querySelectorAll('.row').length === 1);
  await page.keyboard.press('Enter');
  assert.equal(await dialogTitle(page), '填写占位内容');
  await page.keyboard.type('Bo');
  await page.keyboard.press('Tab');
  await page.keyboard.type('rain');
  await page.keyboard.press('Enter');
  await toast(page, '已复制：letter');
  assert.equal(await clipboard(page), 'Dear Bo, about rain. Literal {{x}}, {{ not a field\n}}. Again Bo.');
  assert.equal(await page.evaluate(() => window.__closed), 1);
  await done();
});
