// Restoring a backup from the settings view: the checks made before anything is sent, the
// preview's counts and titles, and the restore itself through the real core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFile, writeFile, truncate } from 'node:fs/promises';
import { launchBrowser, record, idOf } from '../support/harness.mjs';
import { until, toast, dialogTitle, choose, noDialog, texts, invoked, countOf, payloadsOf, settle, scratchDir, openSettings, listSettled } from '../support/page.mjs';

const LIMIT = 500 * 1024 * 1024;
const WRONG_FILE = 'Error: 请选择备份中的 restore.json';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());



/** A backup object as the core writes it, around the given records. */
function backupOf(prompts, extra = {}) {
  const strip = ({ operation_id, base_revision, ...rest }) => rest;
  return { created_at: '2025-01-31T14:03:27.120Z', format: 'mirabo-vault', prompts: prompts.map(strip), version: 1, ...extra };
}

/** Hands a file to the page's hidden input, as a chosen file would arrive. */
function chooseFile(page, text, name = 'restore.json') {
  return page.setInputFiles('#import-input', { name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

const previewLines = (page) => texts(page, 'dialog[open] p');

test('a backup chosen through the file chooser: identical, then an edited entry as a conflict copy', async (t) => {
  const { page, harness, done } = await openSettings(t, browser, (h) =>
    h.rows([
      record({ id: idOf(1), title: '周报', body: '本周完成', tags: ['工作', '写作'] }),
      record({ id: idOf(2), title: '', body: '无标题的正文' }),
      record({ id: idOf(3), title: '旧的', body: 'x', deleted_at: '2099-01-01T00:00:00.000Z' }),
    ])
  );
  // A backup written by the core itself.
  const { path: folder } = await harness.vault('backup');
  const file = path.join(folder, 'restore.json');
  const restoreThrough = async () => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-action="import-file"]')]);
    assert.equal(chooser.isMultiple(), false);
    await chooser.setFiles(file);
    assert.equal(await dialogTitle(page), '恢复预览');
  };

  await restoreThrough();
  assert.deepEqual(await previewLines(page), [
    '共 3 条：新增 0 条，冲突 0 条，相同 3 条将跳过。',
    '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
    '周报\n无标题\n旧的',
  ]);
  // Cancelled: nothing is sent.
  await choose(page, 'cancel');
  await noDialog(page);
  await settle(300);
  assert.equal(await countOf(harness, 'import'), 0);

  await restoreThrough();
  await choose(page, 'restore');
  await toast(page, '已恢复 0 条');
  // The whole file as parsed goes to the core; then a snapshot, then a sync (also for a guest).
  assert.deepEqual(await payloadsOf(harness, 'import'), [JSON.parse(await readFile(file, 'utf8'))]);
  await invoked(harness, 'sync', 1);

  // Edited after the backup: the backup's version comes back as a conflict copy.
  await harness.vault('save', { ...(await harness.vault('snapshot')).entries[0], title: '周报（新）' });
  await restoreThrough();
  assert.equal((await previewLines(page))[0], '共 3 条：新增 0 条，冲突 1 条，相同 2 条将跳过。');
  await choose(page, 'restore');
  await toast(page, '已恢复 1 条');
  await until(page, () => document.querySelector('[data-view="conflicts"]').textContent === '冲突版本 · 1');
  await page.click('[data-view="conflicts"]');
  await listSettled(page);
  assert.deepEqual(await texts(page, '.row strong'), ['周报']);
  const copy = (await harness.vault('snapshot')).entries.find((e) => e.conflict_of === idOf(1));
  assert.deepEqual([copy.title, copy.body, copy.tags], ['周报', '本周完成', ['工作', '写作']]);
  await invoked(harness, 'sync', 2);
  await done();
});

test('after a guest merge, the guest backup previews its entries as identical, not new', async (t) => {
  const { page, harness, done } = await openSettings(t, browser, async (h) => {
    await h.rows([1, 2, 3].map((n) => record({ id: idOf(n), title: 'p' + n, body: 'text ' + n })));
  });
  const { path: folder } = await harness.vault('backup');
  // The merge gives each entry a new id: the backup names none of them any more.
  await harness.meta('owner', 'acct-1');
  await harness.meta('user', JSON.stringify({ id: 'acct-1', email: 'me@example.com' }));
  await harness.vault('merge-guest');
  await chooseFile(page, await readFile(path.join(folder, 'restore.json'), 'utf8'));
  assert.equal(await dialogTitle(page), '恢复预览');
  assert.equal((await previewLines(page))[0], '共 3 条：新增 0 条，冲突 0 条，相同 3 条将跳过。');
  await choose(page, 'restore');
  await toast(page, '已恢复 0 条');
  assert.equal((await harness.vault('snapshot')).entries.length, 3);
  await done();
});

test('the preview counts by title, body, tag order and trash state, skips purged records, lists 12 titles, conflicts first', async (t) => {
  const local = [
    record({ id: idOf(1), title: 'same', tags: ['a', 'b'] }),
    record({ id: idOf(2), title: 'tags reordered', tags: ['a', 'b'] }),
    record({ id: idOf(3), title: 'binned here', deleted_at: '2099-01-01T00:00:00.000Z' }),
    record({ id: idOf(4), title: 'other fields differ', revision: 9 }),
    record({ id: idOf(5), title: '', body: '', tags: [], purged_at: '2099-01-01T00:00:00.000Z' }),
  ];
  const { page, harness, done } = await openSettings(t, browser, (h) => h.rows(local));
  const fresh = Array.from({ length: 25 }, (_, i) =>
    record({ id: idOf(100 + i), title: i === 0 ? '' : `new ${String(i).padStart(2, '0')}` })
  );
  const prompts = [
    // Purged records lead, so they would be listed if they were not left out.
    record({ id: idOf(200), title: 'PURGED', purged_at: '2099-01-02T00:00:00.000Z' }),
    record({ id: idOf(1), title: 'purged too', purged_at: '2099-01-02T00:00:00.000Z' }),
    record({ id: idOf(1), title: 'same', tags: ['a', 'b'], revision: 4, updated_at: '2030-01-01T00:00:00.000Z' }),
    record({ id: idOf(2), title: 'tags reordered', tags: ['b', 'a'] }),
    record({ id: idOf(3), title: 'binned here' }),
    record({ id: idOf(4), title: 'other fields differ', revision: 1, created_at: '2020-01-01T00:00:00.000Z' }),
    // The local row is a purged tombstone: a different body, so a conflict.
    record({ id: idOf(5), title: 'was purged' }),
    ...fresh,
  ];
  const backup = backupOf(prompts);
  await chooseFile(page, JSON.stringify(backup));
  assert.equal(await dialogTitle(page), '恢复预览');
  const [counts, , details] = await previewLines(page);
  // 30 candidates: 2 identical (1, 4), 3 conflicts (2, 3, 5), 25 new.
  assert.equal(counts, '共 30 条：新增 25 条，冲突 3 条，相同 2 条将跳过。');
  // Conflicts first, then new items, then identical ones; the rest is counted.
  assert.deepEqual(details.split('\n'), [
    'tags reordered',
    'binned here',
    'was purged',
    '无标题',
    'new 01',
    'new 02',
    'new 03',
    'new 04',
    'new 05',
    'new 06',
    'new 07',
    'new 08',
    '……及其他 18 条',
  ]);
  // The list scrolls within its box instead of stretching the dialog.
  const box = await page.evaluate(() => {
    const el = document.querySelector('dialog[open] .import-details');
    const style = getComputedStyle(el);
    return { whiteSpace: style.whiteSpace, maxHeight: style.maxHeight, overflowY: style.overflowY };
  });
  assert.deepEqual(box, { whiteSpace: 'pre-wrap', maxHeight: '230px', overflowY: 'auto' });

  await choose(page, 'restore');
  await toast(page, '已恢复 28 条');
  // Purged records went to the core too: it is the one that leaves them out.
  assert.equal((await payloadsOf(harness, 'import'))[0].prompts.length, 32);
  assert.deepEqual(await payloadsOf(harness, 'import'), [backup]);
  const entries = (await harness.vault('snapshot')).entries;
  assert.equal(entries.filter((e) => e.title === 'PURGED' || e.title === 'purged too').length, 0);
  assert.deepEqual(
    entries.filter((e) => e.conflict_of).map((e) => e.conflict_of).sort(),
    [idOf(2), idOf(3), idOf(5)]
  );
  await done();
});

test('files that are not a backup are refused before anything is sent', async (t) => {
  const { page, harness, done } = await openSettings(t, browser);
  const good = backupOf([record({ id: idOf(1), title: 'x' })]);
  const broken = '{"format": "mirabo-vault", "version": 1, "prompts": [}';
  const cases = [
    ['version 2', JSON.stringify({ ...good, version: 2 }), WRONG_FILE],
    ['version as text', JSON.stringify({ ...good, version: '1' }), WRONG_FILE],
    ['another format', JSON.stringify({ ...good, format: 'other-app' }), WRONG_FILE],
    ['no prompts', JSON.stringify({ format: 'mirabo-vault', version: 1 }), WRONG_FILE],
    ['prompts not an array', JSON.stringify({ ...good, prompts: {} }), WRONG_FILE],
    ['null', 'null', WRONG_FILE],
    ['an array', '[]', WRONG_FILE],
    // Not JSON at all (a backup's prompts.md, say): the parser's own text would not help.
    ['invalid JSON', broken, WRONG_FILE],
    ['prompts.md', '# Tessary\n\n## 周报\n\n正文\n\n---\n\n', WRONG_FILE],
  ];
  for (const [name, text, expected] of cases) {
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
    await chooseFile(page, text);
    assert.equal(await toast(page), expected, name);
    assert.equal(await page.locator('dialog').count(), 0, name);
  }
  assert.equal(await countOf(harness, 'import'), 0);

  // The core's own refusal of a file that passed the page's checks is shown as it is.
  await chooseFile(page, JSON.stringify(backupOf([record({ id: idOf(1), body: '   ' })])));
  await choose(page, 'restore');
  await toast(page, '备份包含无效条目，未恢复任何内容');
  await done();
});

test('a file over 500 MB is refused without reading it; one over the old 20 MB cap is restored', async (t) => {
  const dir = await scratchDir(t, 'tessary-restore-');
  const { page, harness, done } = await openSettings(t, browser);
  const text = JSON.stringify(backupOf([record({ id: idOf(1), title: 'padded' })]));
  const large = path.join(dir, 'large.json');
  const over = path.join(dir, 'over.json');
  await writeFile(large, text + ' '.repeat(25 * 1024 * 1024 - Buffer.byteLength(text)));
  // Sparse: the size is what counts, and the page must not read it.
  await writeFile(over, '');
  await truncate(over, LIMIT + 1);
  // Counts every way a page can read a file.
  await page.evaluate(() => {
    window.__reads = 0;
    for (const [proto, names] of [
      [Blob.prototype, ['text', 'arrayBuffer', 'stream']],
      [FileReader.prototype, ['readAsText', 'readAsArrayBuffer', 'readAsDataURL', 'readAsBinaryString']],
    ]) {
      for (const name of names) {
        const original = proto[name];
        proto[name] = function (...args) {
          window.__reads += 1;
          return original.apply(this, args);
        };
      }
    }
  });

  await page.setInputFiles('#import-input', over);
  assert.equal(await toast(page), 'Error: 备份文件不能超过 500 MB');
  assert.equal(await page.evaluate(() => window.__reads), 0);
  assert.equal(await page.locator('dialog').count(), 0);

  await page.setInputFiles('#import-input', large);
  assert.equal(await dialogTitle(page), '恢复预览');
  assert.equal(await page.evaluate(() => window.__reads), 1);
  assert.equal((await previewLines(page))[0], '共 1 条：新增 1 条，冲突 0 条，相同 0 条将跳过。');
  await choose(page, 'restore');
  await toast(page, '已恢复 1 条');
  assert.equal(await countOf(harness, 'import'), 1);
  await done();
});

test('a backup of more than 10,000 entries goes in parts, and a bad record anywhere sends none', async (t) => {
  const { page, harness, done } = await openSettings(t, browser);
  const many = [];
  for (let i = 1; i <= 10005; i++) many.push(record({ id: idOf(i), title: `n${i}`, body: `b${i}` }));
  const bad = many.slice();
  bad[10002] = record({ id: idOf(99999), title: 'blank', body: '   ' });
  await chooseFile(page, JSON.stringify(backupOf(bad)));
  assert.equal(await dialogTitle(page), '恢复预览');
  await choose(page, 'restore');
  assert.equal(await toast(page), 'Error: 备份包含无效条目，未恢复任何内容');
  assert.equal(await countOf(harness, 'import'), 0);

  await noDialog(page);
  await chooseFile(page, JSON.stringify(backupOf(many)));
  assert.equal(await dialogTitle(page), '恢复预览');
  assert.equal((await previewLines(page))[0], '共 10005 条：新增 10005 条，冲突 0 条，相同 0 条将跳过。');
  await choose(page, 'restore');
  await toast(page, '已恢复 10005 条');
  const parts = await payloadsOf(harness, 'import');
  assert.deepEqual(parts.map((p) => [p.part, p.prompts.length]), [[1, 10000], [2, 5]]);
  assert.equal((await harness.vault('snapshot')).entries.length, 10005);
  await done();
});

test('the preview and its texts in English', async (t) => {
  const { page, done } = await openSettings(t, browser, (h) =>
    h.vault('settings', { tray: true, update_mode: 'download', backup: false, backup_dir: '', theme: 'system', locale: 'en' })
  );
  await chooseFile(page, JSON.stringify({ format: 'mirabo-vault', version: 2, prompts: [] }));
  assert.equal(await toast(page), 'Error: Choose restore.json from a backup');
  await chooseFile(page, JSON.stringify(backupOf([record({ id: idOf(1), title: '' }), record({ id: idOf(2), title: '<b>x</b>' })])));
  assert.equal(await dialogTitle(page), 'Restore preview');
  assert.deepEqual(await previewLines(page), [
    '2 items: 2 new, 0 conflicts, 0 identical items skipped.',
    'Existing content is retained. Conflicts become separate copies. Your current library is backed up first.',
    'Untitled\n<b>x</b>',
  ]);
  assert.equal(await page.locator('dialog b').count(), 0);
  assert.deepEqual(await texts(page, 'dialog[open] [data-choice]'), ['Cancel', 'Merge and restore']);
  await choose(page, 'restore');
  await toast(page, 'Restored 2 items');
  await done();
});
