// The editor: saving, the unsaved-input guard, the entry buttons and their dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { tmpdir } from 'node:os';
import { mkdtemp, rm, readFile } from 'node:fs/promises';
import { launchBrowser, openPage, record, idOf, signIn } from '../support/harness.mjs';
import {
  until,
  toast,
  dialogTitle,
  choose,
  noDialog,
  texts,
  recordDialogs,
  recordedDialogs,
  invoked,
  countOf,
  payloadsOf,
  settle,
  searchFor,
  listSettled,
} from '../support/page.mjs';

const LIMITS = '标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。';
const FIRST = idOf(1);
const LAST = 'ffffffff-ffff-4fff-bfff-ffffffffffff';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const field = (name) => `#editor-form [name="${name}"]`;

async function entries(harness) {
  return (await harness.vault('snapshot')).entries;
}

test('a new prompt is saved trimmed, with split de-duplicated tags, and stays selected', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    // The new entry's random id sorts between these two, so it is neither first nor last.
    seed: (h) =>
      h.rows([record({ id: FIRST, title: 'first' }), record({ id: LAST, title: 'last' })]),
  });
  await page.click('.toolbar [data-action="new"]');
  // The empty form takes the focus once it is drawn, a frame after the click.
  await until(page, () => document.activeElement?.name === 'title');
  await page.fill(field('title'), '  周报  ');
  await page.fill(field('body'), '\n  请整理成周报  \n\t');
  await page.fill(field('tags'), ' a , b， a 、 c ,, ');
  await until(page, (want) => document.querySelector('#editor-form .state')?.textContent === want, '有尚未保存的输入');
  await page.click('#editor-form [type="submit"]');
  await toast(page, '已保存到本机');

  const saved = (await entries(harness)).filter((e) => e.id !== FIRST && e.id !== LAST);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].title, '周报');
  assert.equal(saved[0].body, '请整理成周报');
  assert.deepEqual(saved[0].tags, ['a', 'b', 'c']);

  // The editor now holds the created entry, and its row is the active one.
  await until(page, () => document.querySelector('.row.active strong')?.textContent === '周报');
  assert.equal(await page.inputValue(field('title')), '周报');
  assert.equal(await page.getAttribute('.row.active [data-id]', 'data-id'), saved[0].id);
  await until(page, (want) => document.querySelector('#editor-form .state')?.textContent === want, '内容已保存在本机');
  assert.equal(await page.locator('#editor-form [data-action="delete"]').count(), 1);
  assert.equal(await page.inputValue(field('tags')), 'a, b, c');

  // Tags made only of separators and spaces save as no tags; a blank title as empty.
  await page.fill(field('title'), '   ');
  await page.fill(field('tags'), ' ,，、 , ');
  await page.click('#editor-form [type="submit"]');
  await until(page, () => document.querySelector('#editor-form .state').textContent === '内容已保存在本机');
  const edited = (await entries(harness)).find((e) => e.id === saved[0].id);
  assert.deepEqual([edited.title, edited.tags], ['', []]);
  assert.equal(await page.textContent('.row.active strong'), '无标题');
  await done();
});

test('a refused save says why and keeps every typed character', async (t) => {
  const cases = [
    // White space alone is refused by the page, naming the real fault.
    { name: 'blank body', title: '标题', body: '   \n ', tags: 'x', error: '正文不能为空' },
    {
      name: 'too many tags',
      title: 'many',
      body: 'text',
      tags: Array.from({ length: 21 }, (_, i) => 't' + i).join(', '),
      error: LIMITS,
    },
  ];
  const { page, harness, done } = await openPage(t, browser);
  for (const c of cases) {
    await page.click('.toolbar [data-action="new"]');
    await page.fill(field('title'), c.title);
    await page.fill(field('body'), c.body);
    await page.fill(field('tags'), c.tags);
    // The previous case's toast may still be up; only this save's answer counts.
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
    await page.click('#editor-form [type="submit"]');
    assert.equal(await toast(page), c.error, c.name);
    assert.equal(await page.inputValue(field('title')), c.title, c.name);
    assert.equal(await page.inputValue(field('body')), c.body, c.name);
    await until(page, (want) => document.querySelector('#editor-form .state')?.textContent === want, '有尚未保存的输入');
    // Still dirty: leaving asks first.
    await page.click('.toolbar [data-action="new"]');
    assert.equal(await dialogTitle(page), '放弃未保存的输入？', c.name);
    await choose(page, 'discard');
    await noDialog(page);
  }
  assert.deepEqual(await entries(harness), []);

  // An empty body never reaches the core.
  const before = await countOf(harness, 'save');
  await page.fill(field('title'), 'no body');
  await page.click('#editor-form [type="submit"]');
  await settle();
  assert.equal(await countOf(harness, 'save'), before);
  await done();
});

test('input typed while a save is under way is kept, unsaved', async (t) => {
  const { page, harness, done } = await openPage(t, browser);
  await harness.override({ delay: { save: 3000 } });
  await page.click('.toolbar [data-action="new"]');
  await page.fill(field('title'), 'draft');
  await page.fill(field('body'), 'first part');
  await page.click('#editor-form [type="submit"]');
  await invoked(harness, 'save');
  await page.fill(field('body'), 'first part, and more typed while saving');
  await toast(page, '已保存到本机');
  assert.equal(await page.inputValue(field('body')), 'first part, and more typed while saving');
  await until(page, (want) => document.querySelector('#editor-form .state')?.textContent === want, '有尚未保存的输入');
  const [saved] = await entries(harness);
  assert.equal(saved.body, 'first part');
  // The kept input belongs to the entry just created: saving again edits it.
  assert.equal(await page.getAttribute('.row.active [data-id]', 'data-id'), saved.id);
  await harness.override({});
  await page.click('#editor-form [type="submit"]');
  await until(page, () => document.querySelector('#editor-form .state').textContent === '内容已保存在本机');
  const after = await entries(harness);
  assert.deepEqual(after.map((e) => [e.id, e.body]), [[saved.id, 'first part, and more typed while saving']]);
  await done();
});

test('a change from elsewhere never disturbs unsaved input, the focus or the caret', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'one', body: 'one' }), record({ id: idOf(2), title: 'two' })]),
  });
  const other = { id: '', title: 'from elsewhere', body: 'b', tags: [], created_at: '', updated_at: '' };
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.click(field('body'));
  await page.keyboard.press('End');
  await page.keyboard.type(' typed');
  const snapshots = await countOf(harness, 'overview');
  await harness.vault('save', other);
  await invoked(harness, 'overview', snapshots + 1);
  await settle(300);
  // The list shows the new entry, but a dirty editor is left on screen untouched.
  await until(page, () => document.querySelectorAll('.row').length === 3);
  assert.equal(await page.inputValue(field('body')), 'one typed');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'body');

  await page.click('#editor-form [type="submit"]');
  await until(page, () => document.querySelectorAll('.row').length === 3);

  // Not dirty: the refresh renders, and the search box keeps the focus and the caret.
  await searchFor(page, 'tw');
  assert.equal(await page.locator('.row').count(), 1);
  await page.evaluate(() => document.getElementById('search').setSelectionRange(1, 1));
  await harness.vault('delete', { id: idOf(2) });
  await until(page, () => document.querySelectorAll('.row').length === 0);
  const focus = await page.evaluate(() => [document.activeElement.id, document.activeElement.value, document.activeElement.selectionStart]);
  assert.deepEqual(focus, ['search', 'tw', 1]);
  await done();
});

test('unsaved input is guarded on select, navigate, new and the entry buttons', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'one', body: 'one body' }), record({ id: idOf(2), title: 'two' })]),
  });
  const typeIntoOne = async () => {
    await page.click(`[data-id="${idOf(1)}"]`);
    // Typing before the entry is drawn would fill the form that was open before.
    await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'one');
    await page.fill(field('body'), 'typed text');
  };
  await typeIntoOne();

  // Select: Escape keeps editing, and nothing typed is lost.
  await page.click(`[data-id="${idOf(2)}"]`);
  assert.equal(await dialogTitle(page), '放弃未保存的输入？');
  assert.deepEqual(await texts(page, 'dialog[open] [data-choice]'), ['继续编辑', '放弃输入', '保存']);
  // A click on the backdrop leaves the dialog open.
  await page.mouse.click(5, 5);
  await settle(300);
  assert.equal(await page.locator('dialog[open]').count(), 1);
  await page.keyboard.press('Escape');
  await noDialog(page);
  assert.equal(await page.inputValue(field('body')), 'typed text');
  assert.equal(await page.getAttribute('.row.active [data-id]', 'data-id'), idOf(1));
  // "Keep editing" is the same as Escape; "Discard" moves on.
  await page.click(`[data-id="${idOf(2)}"]`);
  await choose(page, 'cancel');
  await noDialog(page);
  assert.equal(await page.inputValue(field('body')), 'typed text');
  await page.click(`[data-id="${idOf(2)}"]`);
  await choose(page, 'discard');
  await until(page, (id) => document.querySelector('.row.active [data-id]')?.dataset.id === id, idOf(2));

  // Navigate and New: refused keeps the editor, agreed moves on.
  for (const [button, arrived] of [
    ['[data-view="trash"]', () => document.querySelector('h1').textContent === '回收站'],
    ['.toolbar [data-action="new"]', () => document.querySelector('#editor-form [name="title"]').value === ''],
  ]) {
    await typeIntoOne();
    await page.click(button);
    await dialogTitle(page);
    await choose(page, 'cancel');
    await noDialog(page);
    assert.equal(await page.inputValue(field('body')), 'typed text', button);
    await page.click(button);
    await choose(page, 'discard');
    await until(page, arrived);
    if (await page.locator('[data-view="library"][aria-current]').count() === 0) {
      await page.click('[data-view="library"]');
      await listSettled(page);
    }
  }

  // Entry button: a refused discard sends nothing.
  await typeIntoOne();
  await recordDialogs(page);
  await page.click('#editor-form [data-action="delete"]');
  await dialogTitle(page);
  await choose(page, 'cancel');
  await noDialog(page);
  assert.equal(await countOf(harness, 'delete'), 0);
  await page.click('#editor-form [data-action="delete"]');
  await choose(page, 'discard');
  await until(page, () => document.querySelector('.editor .empty'));
  assert.deepEqual(await payloadsOf(harness, 'delete'), [{ id: idOf(1) }]);
  assert.deepEqual(await recordedDialogs(page), ['放弃未保存的输入？', '放弃未保存的输入？']);

  // Leaving the page with unsaved input asks the browser to confirm.
  await page.click(`[data-id="${idOf(2)}"]`);
  await page.fill(field('title'), 'unsaved');
  const asked = new Promise((resolve) => page.once('dialog', (d) => resolve(d.type()) || d.dismiss()));
  await page.close({ runBeforeUnload: true });
  assert.equal(await asked, 'beforeunload');
});

test('trash asks nothing, permanent delete asks once, restore and resolve ask nothing', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) =>
      h.rows([
        record({ id: idOf(1), title: 'to trash' }),
        record({ id: idOf(2), title: 'conflict copy', conflict_of: idOf(1) }),
      ]),
  });
  await recordDialogs(page);
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.click('#editor-form [data-action="delete"]');
  await until(page, () => document.querySelector('.editor .empty'));

  await page.click('[data-view="trash"]');

  await listSettled(page);
  await page.click(`[data-id="${idOf(1)}"]`);
  // Every field is read-only in the trash: typing changes nothing and leaves nothing unsaved.
  for (const name of ['title', 'body', 'tags']) {
    assert.equal(await page.getAttribute(field(name), 'readonly'), '', name);
    await page.focus(field(name));
    await page.keyboard.type('x');
  }
  assert.equal(await page.inputValue(field('title')), 'to trash');
  await until(page, (want) => document.querySelector('#editor-form .state')?.textContent === want, '内容已保存在本机');
  assert.deepEqual(await texts(page, '#editor-form .actions button'), ['恢复条目', '永久删除']);
  // Escape on the permanent-delete question deletes nothing.
  await page.click('#editor-form [data-action="purge"]');
  assert.equal(await dialogTitle(page), '永久删除此条目？');
  await page.keyboard.press('Escape');
  await noDialog(page);
  assert.equal(await countOf(harness, 'purge'), 0);
  await page.click('#editor-form [data-action="purge"]');
  await choose(page, 'delete');
  await until(page, () => document.querySelector('.list .empty'));
  assert.deepEqual(await recordedDialogs(page), ['永久删除此条目？', '永久删除此条目？']);
  const purged = (await entries(harness)).find((e) => e.id === idOf(1));
  assert.ok(purged.purged_at);

  // Resolving a conflict copy clears its mark without a question.
  await page.click('[data-view="conflicts"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(2)}"]`);
  await page.click('#editor-form [data-action="resolve"]');
  await until(page, () => document.querySelector('.list .empty'));
  assert.equal((await entries(harness)).find((e) => e.id === idOf(2)).conflict_of, null);
  assert.equal((await recordedDialogs(page)).length, 2);
  await done();
});

test('restoring from trash brings the entry back', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'binned', deleted_at: '2099-01-01T00:00:00.000Z' })]),
  });
  await page.click('[data-view="trash"]');
  await listSettled(page);
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.click('#editor-form [data-action="restore"]');
  await until(page, () => document.querySelector('.list .empty h2')?.textContent === '回收站为空');
  assert.equal((await entries(harness))[0].deleted_at, null);
  await done();
});

test('copy writes the body as typed, unsaved edits included', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'one', body: 'saved body' })]),
  });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.fill(field('body'), 'edited, not saved');
  await page.click('#editor-form [data-action="copy"]');
  await toast(page, '已复制：one');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'edited, not saved');
  await done();
});

test('sign out: "keep" asks once, "clear" asks twice, Escape cancels', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.rows([record({ id: idOf(1), title: 'pending', operation_id: 'op-1' })], 'acct-1');
    },
  });
  await recordDialogs(page);
  const signOut = () => page.click('.account [data-action="logout"]');

  await signOut();
  assert.equal(await dialogTitle(page), '退出当前账号？');
  assert.deepEqual(await texts(page, 'dialog[open] p'), [
    '默认保留本机内容，退出后隐藏；重新登录同一账号后可访问。',
    '有 1 条修改尚未同步。清除会丢失这些修改，请先备份。',
  ]);
  await page.keyboard.press('Escape');
  await noDialog(page);

  await signOut();
  await choose(page, 'clear');
  assert.equal(await dialogTitle(page), '确认清除本机账号数据？');
  await page.keyboard.press('Escape');
  await noDialog(page);
  assert.equal(await countOf(harness, 'logout'), 0);

  await signOut();
  await choose(page, 'clear');
  await dialogTitle(page);
  await choose(page, 'clear');
  await invoked(harness, 'logout', 1);

  // That sign-out really happened: sign in again for the "keep" case.
  await signIn(harness, 'me@example.com');
  await harness.emit();
  await page.waitForSelector('.account [data-action="logout"]');
  await signOut();
  await choose(page, 'keep');
  await invoked(harness, 'logout', 2);
  await settle(300);
  assert.deepEqual(await payloadsOf(harness, 'logout'), [{ clear: true }, { clear: false }]);
  assert.deepEqual(await recordedDialogs(page), [
    '退出当前账号？',
    '退出当前账号？',
    '确认清除本机账号数据？',
    '退出当前账号？',
    '确认清除本机账号数据？',
    '退出当前账号？',
  ]);
  await done();
});

test('export sends the ticked ids, or none for everything, with the chosen format', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([1, 2, 3].map((n) => record({ id: idOf(n), title: 'p' + n }))),
  });
  const exportButton = '.toolbar [data-action="export-menu"]';
  await page.check(`[data-select="${idOf(3)}"]`);
  await page.check(`[data-select="${idOf(1)}"]`);
  await until(page, (sel) => document.querySelector(sel).textContent === '导出 · 2', exportButton);
  // Ticks survive renders (a search re-renders everything).
  await searchFor(page, 'p');
  assert.equal(await page.isChecked(`[data-select="${idOf(1)}"]`), true);
  await page.click(exportButton);
  assert.equal(await dialogTitle(page), '导出文本');
  assert.equal(await page.textContent('dialog[open] p'), '将导出选中的 2 条。');
  assert.deepEqual(await texts(page, 'dialog[open] [data-choice]'), ['取消', 'Markdown (.md)', '纯文本 (.txt)']);
  await choose(page, 'txt');
  await invoked(harness, 'export', 1);

  await page.uncheck(`[data-select="${idOf(3)}"]`);
  await page.uncheck(`[data-select="${idOf(1)}"]`);
  await until(page, (sel) => document.querySelector(sel).textContent === '导出', exportButton);
  await page.click(exportButton);
  assert.equal(await page.textContent('dialog[open] p'), '将导出资料库的全部内容，不受搜索条件影响。');
  // The trash and the conflict copies only when asked for.
  assert.equal(await page.isChecked('dialog[open] #export-set-aside'), false);
  assert.equal(await page.textContent('dialog[open] label.check span'), '包括回收站和冲突副本');
  await choose(page, 'cancel');
  await noDialog(page);
  await page.click(exportButton);
  await choose(page, 'md');
  await invoked(harness, 'export', 2);
  await page.click(exportButton);
  await page.check('dialog[open] #export-set-aside');
  await choose(page, 'md');
  await invoked(harness, 'export', 3);
  assert.deepEqual(await payloadsOf(harness, 'export'), [
    { ids: [idOf(3), idOf(1)], format: 'txt', locale: 'zh', trash_and_conflicts: true },
    { ids: [], format: 'md', locale: 'zh', trash_and_conflicts: false },
    { ids: [], format: 'md', locale: 'zh', trash_and_conflicts: true },
  ]);

  // A view change empties the selection.
  await page.check(`[data-select="${idOf(2)}"]`);
  await page.click('[data-view="trash"]');
  await listSettled(page);
  await page.click('[data-view="library"]');
  await listSettled(page);
  assert.equal(await page.textContent(exportButton), '导出');
  assert.equal(await page.isChecked(`[data-select="${idOf(2)}"]`), false);
  await done();
});

test('a saved export shows a toast; a cancelled save dialog shows nothing', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'p' })]),
  });
  const probe = await harness.control('vault', { action: 'export', payload: { ids: [], format: 'md' } });
  if (probe.error === '未知操作') {
    t.skip('this core has no export yet');
    return;
  }
  const target = path.join(await mkdtemp(path.join(tmpdir(), 'tessary-export-')), 'out.md');
  t.after(() => rm(path.dirname(target), { recursive: true, force: true }));
  await harness.control('reset', {});

  await harness.script({ save_file: { cancel: true } });
  await page.click('.toolbar [data-action="export-menu"]');
  await choose(page, 'md');
  await invoked(harness, 'export', 1);
  await settle();
  assert.equal(await page.locator('.toast').count(), 0);

  await harness.script({ save_file: { path: target } });
  await page.click('.toolbar [data-action="export-menu"]');
  await choose(page, 'md');
  // The toast names the file and opens its folder.
  await toast(page, `已导出：${target} 打开所在文件夹`);
  assert.match(await readFile(target, 'utf8'), /p/);
  const asked = (await harness.state()).asked.filter((a) => a.call === 'pick_save_file');
  assert.equal(asked.length, 2);
  assert.match(asked[0].default_name, /^Tessary-\d{4}-\d{2}-\d{2}\.md$/);
  await page.click('.toast .offer');
  await until(page, () => !document.querySelector('.toast'));
  await invoked(harness, 'open-export-folder');
  const opened = (await harness.state()).asked.filter((a) => a.call === 'open_folder');
  assert.deepEqual(opened.map((a) => a.folder), [path.dirname(target)]);
  await done();
});

// The unsaved-input question: Save saves and goes on, Keep editing stays in the field the
// user was typing in; input typed back to the saved text is no unsaved input at all; the
// Save button keeps its width either way.
test('the unsaved-input question saves, discards or keeps editing; typing back to the saved text is clean', async (t) => {
  const { page, harness, done } = await openPage(t, browser, {
    seed: (h) => h.rows([record({ id: idOf(1), title: 'one', body: 'first body', tags: ['a', 'b'] }), record({ id: idOf(2), title: 'two' })]),
  });
  const state = () => page.textContent('#editor-form .state');
  const saveWidth = () => page.evaluate(() => document.querySelector('#editor-form [type="submit"]').getBoundingClientRect().width);
  await page.click(`[data-id="${idOf(1)}"]`);
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'one');
  const cleanWidth = await saveWidth();

  // Typed, then undone by hand: clean again, and leaving asks nothing.
  await page.focus(field('body'));
  await page.keyboard.type('x');
  await until(page, () => document.querySelector('#editor-form .state').textContent === '有尚未保存的输入');
  assert.equal(await saveWidth(), cleanWidth);
  await page.keyboard.press('Backspace');
  await until(page, () => document.querySelector('#editor-form .state').textContent === '内容已保存在本机');
  await page.fill(field('tags'), 'a,b');
  assert.equal(await state(), '内容已保存在本机');

  // Keep editing: the focus goes back to the body field, the input stays.
  await page.focus(field('body'));
  await page.keyboard.type(' more');
  await page.click(`[data-id="${idOf(2)}"]`);
  assert.equal(await dialogTitle(page), '放弃未保存的输入？');
  assert.deepEqual(await texts(page, 'dialog[open] .actions button'), ['继续编辑', '放弃输入', '保存']);
  await choose(page, 'cancel');
  await noDialog(page);
  assert.equal(await page.evaluate(() => document.activeElement.name), 'body');
  assert.equal(await page.inputValue(field('body')), 'first body more');

  // Save: saved, then the other prompt opens.
  await page.click(`[data-id="${idOf(2)}"]`);
  await dialogTitle(page);
  await choose(page, 'save');
  await until(page, () => document.querySelector('#editor-form [name="title"]')?.value === 'two');
  assert.equal((await entries(harness)).find((e) => e.id === idOf(1)).body, 'first body more');
  await done();
});
