// Moving to the trash, restoring and resolving offer Undo in their toast (and Ctrl+Z); the
// keyboard focus goes on to the next row.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, record, idOf } from '../support/harness.mjs';
import { until, toast, listSettled } from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const focusedRow = (page) => page.evaluate(() => document.activeElement.closest('.row')?.querySelector('strong').textContent);

test('trash, restore and resolve each undo from the toast or Ctrl+Z; focus moves to the next row', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: 'one' }),
        record({ id: idOf(2), title: 'two' }),
        record({ id: idOf(3), title: 'three' }),
        record({ id: idOf(4), title: 'copy', conflict_of: idOf(1) }),
      ]),
  });
  const entry = async (n) => (await harness.vault('snapshot')).entries.find((e) => e.id === idOf(n));

  await page.click(`[data-id="${idOf(2)}"]`);
  await page.click('#editor-form [data-action="delete"]');
  await toast(page, '已移至回收站 撤销');
  await until(page, () => document.activeElement.closest('.row')?.querySelector('strong').textContent === 'three');
  await page.click('.toast .undo');
  await toast(page, '已撤销');
  assert.equal((await entry(2)).deleted_at, null);

  // By keys alone: Delete on the row, then Ctrl+Z.
  await page.focus(`[data-id="${idOf(3)}"]`);
  await page.keyboard.press('Delete');
  await toast(page, '已移至回收站 撤销');
  const deletedAt = (await entry(3)).deleted_at;
  assert.ok(deletedAt);
  assert.equal(await focusedRow(page), 'copy');
  await page.keyboard.press('Control+z');
  await toast(page, '已撤销');
  assert.equal((await entry(3)).deleted_at, null);

  // Restore from the trash, undone: back in the trash with its first deletion time.
  await page.focus(`[data-id="${idOf(3)}"]`);
  await page.keyboard.press('Delete');
  await toast(page, '已移至回收站 撤销');
  const first = (await entry(3)).deleted_at;
  await page.click('[data-view="trash"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(3)}"]`);
  await page.click('#editor-form [data-action="restore"]');
  await toast(page, '已恢复 撤销');
  await page.click('.toast .undo');
  await toast(page, '已撤销');
  assert.equal((await entry(3)).deleted_at, first);
  await until(page, () => document.querySelector('.row strong')?.textContent === 'three');

  // Resolve, undone: the copy is a conflict copy again.
  await page.click('[data-view="conflicts"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(4)}"]`);
  await page.click('#editor-form [data-action="resolve"]');
  await toast(page, '已标记为已解决 撤销');
  assert.equal((await entry(4)).conflict_of, null);
  // No row is left in the view: the search box has the keys.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.click('.toast .undo');
  await toast(page, '已撤销');
  assert.equal((await entry(4)).conflict_of, idOf(1));
  await until(page, () => document.querySelectorAll('.row').length === 1);
  await done();
});
