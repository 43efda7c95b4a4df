// axe-core finds no serious or critical violation on the library, the editor, a dialog,
// the settings, the restore preview and the quick window, in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import axe from 'axe-core';
import { launchBrowser, openPage, record, idOf, signIn } from '../support/harness.mjs';
import { dialogTitle } from '../support/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const seed = async (h) => {
  await h.rows([record({ id: idOf(9), title: 'guest item' })]);
  await signIn(h, 'me@example.com');
  await h.rows(
    [
      record({ id: idOf(1), title: '周报模板', body: '请把本周的工作整理成周报。', tags: ['工作', '写作'] }),
      record({ id: idOf(2), title: '', body: '无标题的正文', operation_id: 'op' }),
      record({ id: idOf(3), title: '冲突', body: '另一版本', conflict_of: idOf(1) }),
    ],
    'acct-1'
  );
  await h.override({ warning: '自动备份失败：磁盘已满。请检查备份目录，或从设置手动备份。' });
};

// Runs axe in the page (evaluation is not subject to the page's policy, unlike a script tag).
async function seriousViolations(page) {
  const results = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    return window.axe.run(document, { resultTypes: ['violations'] });
  }, axe.source);
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
}

for (const colorScheme of ['light', 'dark']) {
  test(`library, editor, dialog and settings pass axe (${colorScheme})`, async (t) => {
    const { page, done } = await openPage(t, browser, { seed, colorScheme });
    await page.check(`[data-select="${idOf(1)}"]`);
    assert.deepEqual(await seriousViolations(page), [], 'library');

    await page.click(`[data-id="${idOf(3)}"]`);
    await page.fill('#editor-form [name="title"]', 'edited');
    assert.deepEqual(await seriousViolations(page), [], 'editor');

    await page.click(`[data-id="${idOf(1)}"]`);
    await dialogTitle(page);
    assert.deepEqual(await seriousViolations(page), [], 'dialog');
    await page.keyboard.press('Escape');

    await page.click('[data-view="settings"]');
    await page.click('dialog[open] [data-choice="discard"]');
    await page.locator('.settings').waitFor();
    assert.deepEqual(await seriousViolations(page), [], 'settings');
    await done();
  });

  test(`the restore preview with a scrolling list of titles passes axe (${colorScheme})`, async (t) => {
    const { page, done } = await openPage(t, browser, { colorScheme });
    await page.click('[data-view="settings"]');
    const prompts = Array.from({ length: 20 }, (_, i) => {
      const { operation_id, base_revision, ...fields } = record({ id: idOf(i + 1), title: `标题 ${i}` });
      return fields;
    });
    await page.setInputFiles('#import-input', {
      name: 'restore.json',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ format: 'mirabo-vault', version: 1, prompts })),
    });
    await dialogTitle(page);
    assert.ok(await page.evaluate(() => {
      const list = document.querySelector('dialog[open] .import-details');
      return list.scrollHeight > list.clientHeight;
    }), 'the list scrolls');
    assert.deepEqual(await seriousViolations(page), [], 'restore preview');
    await done();
  });

  test(`the quick window passes axe (${colorScheme})`, async (t) => {
    const { page, done } = await openPage(t, browser, {
      seed,
      colorScheme,
      quick: true,
      viewport: { width: 460, height: 560 },
    });
    assert.deepEqual(await seriousViolations(page), [], 'quick');
    await done();
  });
}

// The tree the test browser (Chromium 156) gives assistive technology: nodes by role and name.
async function accessibleNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored)
    .map((n) => ({
      role: n.role && n.role.value,
      name: n.name ? n.name.value : '',
      description: n.description ? n.description.value : '',
      modal: (n.properties || []).some((p) => p.name === 'modal' && p.value.value === true),
      live: ((n.properties || []).find((p) => p.name === 'live') || { value: {} }).value.value,
    }));
}

test('a row is one control named by its title and described by its preview, tags and state; toasts and dialogs', async (t) => {
  const { page, done } = await openPage(t, browser, { seed });
  await page.locator(`[data-id="${idOf(1)}"]`).waitFor();
  const rows = (await accessibleNodes(page)).filter((n) => n.role === 'button' && n.description !== '');
  const row = (name) => rows.find((n) => n.name === name);
  assert.equal(row('周报模板').description, '请把本周的工作整理成周报。 工作 · 写作');
  assert.equal(row('无标题').description, '无标题的正文 · 待同步');
  assert.match(row('冲突').description, /^另一版本 冲突副本/);

  // The region toasts are announced from is in the page before the first toast.
  const region = (await accessibleNodes(page)).find((n) => n.role === 'status' && n.live === 'polite' && n.name === '');
  assert.ok(region, 'an empty polite status region');
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.click('[data-action="copy"]');
  await page.locator('#toasts .toast').waitFor();
  assert.equal(await page.evaluate(() => document.querySelector('[role="status"][aria-live="polite"]#toasts').textContent), '已复制：周报模板');

  await page.fill('#editor-form [name="title"]', 'edited');
  await page.click(`[data-id="${idOf(3)}"]`);
  await dialogTitle(page);
  const dialog = (await accessibleNodes(page)).find((n) => n.role === 'dialog');
  assert.ok(dialog.name !== '' && dialog.modal, `a named modal dialog: ${JSON.stringify(dialog)}`);
  await done();
});
