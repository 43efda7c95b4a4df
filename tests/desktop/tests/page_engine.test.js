'use strict';
// The page in the program's own engine (Chromium 102) where it could behave differently
// from the test browser: the windowed list while it scrolls and under the keyboard, the
// focus and caret across an update from elsewhere, the modal dialog and Escape, and a
// backup chosen through the file chooser.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { backupRecord, newPrompt, page, startIn, waitFor } = require('../lib/program');

const COUNT = 300;

function prompt(i) {
  return backupRecord({
    id: `engine-${i}`,
    title: `entry ${i}`,
    body: `body of entry ${i} `.repeat(1 + (i % 7)),
    tags: i % 3 ? ['work'] : [],
  });
}

async function openLibrary(t) {
  const { run, home } = await startIn(t, { prompts: Array.from({ length: COUNT }, (_, i) => prompt(i)) });
  const main = await page(run);
  t.after(() => main.close());
  await waitFor('the list', () => main.evaluate("document.querySelectorAll('.list .row').length > 0"));
  return { main, home };
}

const frames = (p, n = 3) =>
  p.evaluate(`new Promise((r) => { let k = ${n}; const f = () => (--k ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); })`);

// What the list holds now: rows in the DOM, their positions in the whole list, the row
// holding the focus, and whether that row is inside the list's visible box.
const LIST = `(() => {
  const list = document.querySelector('.list');
  const rows = Array.from(list.querySelectorAll('.row'));
  const focused = document.activeElement.closest('.row');
  const box = list.getBoundingClientRect();
  const r = focused && focused.getBoundingClientRect();
  return {
    rows: rows.length,
    sizes: Array.from(new Set(rows.map((row) => row.getAttribute('aria-setsize')))),
    positions: rows.map((row) => Number(row.getAttribute('aria-posinset'))),
    focused: focused ? Number(focused.getAttribute('aria-posinset')) : null,
    focusedShown: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
    scrollTop: list.scrollTop,
  };
})()`;

test('the windowed list scrolls, follows the keyboard and keeps the focused row', async (t) => {
  const { main } = await openLibrary(t);
  const start = await main.evaluate(LIST);
  assert.ok(start.rows < 40, `${start.rows} rows in the DOM`);
  assert.deepEqual(start.sizes, [String(COUNT)]);
  assert.equal(start.positions[0], 1);

  await main.evaluate("document.querySelector('.list button[data-id]').focus()");
  // One key at a time, each answered before the next (a loaded machine may otherwise
  // deliver the next key before the row it moves from is focused).
  const focusedAt = "(() => { const r = document.activeElement.closest('.row'); return r && Number(r.getAttribute('aria-posinset')); })()";
  for (let i = 0; i < 25; i++) {
    await main.press('ArrowDown', 40);
    await waitFor(`row ${i + 2} focused`, async () => (await main.evaluate(focusedAt)) === i + 2);
  }
  await frames(main);
  const down = await main.evaluate(LIST);
  assert.equal(down.focused, 26);
  assert.ok(down.focusedShown, 'the focused row is in view');
  assert.ok(down.scrollTop > 0);
  await main.press('ArrowUp', 38);
  await frames(main);
  assert.equal((await main.evaluate(LIST)).focused, 25);

  // Scrolled to the end: the last rows are there, and the focused row stays rendered.
  await main.evaluate("(() => { const l = document.querySelector('.list'); l.scrollTop = l.scrollHeight; })()");
  // The rows there come from the core.
  await waitFor('the last rows', async () => (await main.evaluate(LIST)).positions.includes(COUNT));
  const end = await main.evaluate(LIST);
  assert.ok(end.positions.includes(COUNT), `last positions ${end.positions.slice(-3)}`);
  assert.equal(end.focused, 25);
  assert.ok(end.rows < 40, `${end.rows} rows in the DOM`);
  assert.equal(await main.evaluate("document.activeElement.tagName + ' ' + document.activeElement.closest('.row').getAttribute('aria-posinset')"), 'BUTTON 25');
});

test('focus, caret and unsaved input survive an update from elsewhere', async (t) => {
  const { main } = await openLibrary(t);
  const entries = () => main.evaluate("import('./store.js').then((m) => m.state.overview.counts.library)");

  await main.evaluate("document.getElementById('search').focus()");
  await main.send('Input.insertText', { text: 'entry 1' });
  await main.evaluate("document.getElementById('search').setSelectionRange(2, 4)");
  await main.vault('save', newPrompt('from elsewhere'));
  await waitFor('the update', async () => (await entries()) === COUNT + 1);
  await frames(main);
  assert.deepEqual(
    await main.evaluate("(() => { const s = document.activeElement; return [s.id, s.value, s.selectionStart, s.selectionEnd]; })()"),
    ['search', 'entry 1', 2, 4]
  );

  const title = await main.evaluate("document.querySelector('.list .row strong').textContent");
  await main.evaluate("document.querySelector('.list button[data-id]').click()");
  await waitFor('the editor', () => main.evaluate("!!document.querySelector('#editor-form')"));
  await main.evaluate("document.querySelector('#editor-form [name=\"title\"]').focus()");
  await main.evaluate("(() => { const t = document.querySelector('#editor-form [name=\"title\"]'); t.setSelectionRange(t.value.length, t.value.length); })()");
  await main.send('Input.insertText', { text: ' typed' });
  await main.evaluate("document.querySelector('#editor-form [name=\"title\"]').setSelectionRange(3, 3)");
  await main.vault('save', newPrompt('again from elsewhere'));
  await waitFor('the second update', async () => (await entries()) === COUNT + 2);
  await frames(main);
  assert.deepEqual(
    await main.evaluate("(() => { const s = document.activeElement; return [s.name, s.value, s.selectionStart]; })()"),
    ['title', `${title} typed`, 3]
  );
});

test('the unsaved-input dialog is modal in this engine and Escape keeps the input', async (t) => {
  const { main } = await openLibrary(t);
  await main.evaluate("document.querySelector('.list button[data-id]').click()");
  await waitFor('the editor', () => main.evaluate("!!document.querySelector('#editor-form')"));
  await main.evaluate("document.querySelector('#editor-form [name=\"body\"]').focus()");
  await main.send('Input.insertText', { text: 'unsaved ' });
  await main.click('.list .row:nth-child(2) button[data-id]');
  await waitFor('the dialog', () => main.evaluate("!!document.querySelector('dialog[open]')"));
  const shown = await main.evaluate(`(() => {
    const d = document.querySelector('dialog[open]');
    // Modal: the page behind is inert, so a point outside the dialog hits the backdrop.
    const hit = document.elementFromPoint(5, 5);
    return { title: d.querySelector('h2').textContent, focusInside: d.contains(document.activeElement), inert: hit === d };
  })()`);
  assert.deepEqual(shown, { title: '放弃未保存的输入？', focusInside: true, inert: true });
  await main.press('Escape', 27);
  await waitFor('no dialog', () => main.evaluate("!document.querySelector('dialog')"));
  assert.ok((await main.evaluate("document.querySelector('#editor-form [name=\"body\"]').value")).includes('unsaved '));
  assert.equal(await main.evaluate("document.querySelector('.row.active').getAttribute('aria-posinset')"), '1');
});

test('a backup chosen through the file chooser is previewed and restored', async (t) => {
  const { main, home } = await openLibrary(t);
  // One entry as the library holds it (the import gave it a new id) and one it lacks.
  const held = await main.evaluate(
    "Promise.all([import('./store.js'), import('./core_data.js')]).then(([s, c]) => c.fetchEntry(s.state.list.rows[0].id))"
  );
  const file = path.join(home.dir, 'restore.json');
  fs.writeFileSync(file, JSON.stringify({
    format: 'mirabo-vault',
    version: 1,
    prompts: [held, { ...prompt(COUNT + 5), title: 'only in the backup' }],
  }));
  await main.evaluate("document.querySelector('[data-view=\"settings\"]').click()");
  await waitFor('the settings', () => main.evaluate("!!document.querySelector('[data-action=\"import-file\"]')"));
  await main.send('Page.setInterceptFileChooserDialog', { enabled: true });
  const chooser = main.nextEvent('Page.fileChooserOpened');
  // A real click: the engine opens a chooser only for a user's gesture.
  await main.click('[data-action="import-file"]');
  const { backendNodeId } = await chooser;
  await main.send('DOM.setFileInputFiles', { files: [file], backendNodeId });
  await waitFor('the preview', () => main.evaluate("!!document.querySelector('dialog[open]')"));
  assert.deepEqual(await main.evaluate("Array.from(document.querySelectorAll('dialog[open] p'), (p) => p.textContent)"), [
    '共 2 条：新增 1 条，冲突 0 条，相同 1 条将跳过。',
    '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
    // New items before those skipped as identical.
    `only in the backup\n${held.title}`,
  ]);
  await main.evaluate("document.querySelector('dialog[open] [data-choice=\"restore\"]').click()");
  await waitFor('the toast', () => main.evaluate("(document.querySelector('.toast') || {}).textContent === '已恢复 1 条'"));
});

// A key with modifiers (2 = Ctrl), as the keyboard sends it.
async function pressWith(p, modifiers, key, code, keyCode) {
  for (const type of ['rawKeyDown', 'keyUp']) {
    await p.send('Input.dispatchKeyEvent', { type, modifiers, key, code, windowsVirtualKeyCode: keyCode });
  }
}

test('keys in this engine: the list is one Tab stop, Ctrl+F, and the quick window by keys', async (t) => {
  const { main } = await openLibrary(t);
  const focused = "(() => { const el = document.activeElement; const row = el.closest('.row'); return row ? 'row ' + row.getAttribute('aria-posinset') : el.id || el.getAttribute('data-action') || el.tagName; })()";
  await main.evaluate("document.querySelector('[data-action=\"export-menu\"]').focus()");
  await main.press('Tab', 9);
  assert.equal(await main.evaluate(focused), 'row 1');
  await main.press('ArrowDown', 40);
  await waitFor('row 2 focused', async () => (await main.evaluate(focused)) === 'row 2');
  // One more Tab leaves the list of 300 rows.
  await main.press('Tab', 9);
  assert.equal(await main.evaluate(focused), 'new');
  await pressWith(main, 2, 'f', 'KeyF', 70);
  assert.equal(await main.evaluate(focused), 'search');

  // The same page as the quick window (the main window's close is not the quick window's).
  await main.evaluate("location.href = 'index.html?quick=1'; 1");
  await waitFor('the quick page', () => main.evaluate("document.body.classList.contains('quick') && document.querySelectorAll('.row').length > 0").catch(() => false));
  await main.evaluate('window.__closed = 0; window.close = () => { window.__closed += 1; }; 1');
  await waitFor('the search focused', async () => (await main.evaluate(focused)) === 'search');
  await main.send('Input.insertText', { text: 'entry 1' });
  await waitFor('the search', () => main.evaluate("document.querySelectorAll('.row').length > 0 && document.getElementById('search').value === 'entry 1'"));
  await frames(main);
  await main.press('ArrowDown', 40);
  await main.press('ArrowDown', 40);
  // A key may wait for rows on their way from the core; the second one still lands.
  const current = "document.querySelector('.row.current').getAttribute('aria-posinset') + ' ' + document.querySelector('.row.current strong').textContent";
  await waitFor('the third row highlighted', async () => /^3 /.test(await main.evaluate(current))).catch(() => {});
  const highlighted = await main.evaluate(current);
  assert.match(highlighted, /^3 entry 1/);
  assert.equal(await main.evaluate(focused), 'search');
  await main.press('Enter', 13);
  const title = highlighted.slice(2);
  await waitFor('the copy', () => main.evaluate(`(document.querySelector('.toast') || {}).textContent === ${JSON.stringify('已复制：' + title)}`));
  assert.equal(await main.evaluate('window.__closed'), 1);
  assert.equal(await main.evaluate("document.getElementById('search').value"), '');
  await main.press('Escape', 27);
  assert.equal(await main.evaluate('window.__closed'), 2);
});

// The conflict copy's comparison scrolls below the editor's buttons: at the smallest window
// (640×480), "Mark resolved" is reached by scrolling and answers a real mouse click.
test('a conflict is resolved with the mouse at the smallest window', async (t) => {
  const { run } = await startIn(t);
  const main = await page(run);
  t.after(() => main.close());
  const body = Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n');
  await main.vault('save', newPrompt('original', body));
  await main.vault('save', newPrompt('conflict copy', `${body}\nmore`));
  const entries = (await main.vault('snapshot')).entries;
  const byTitle = (title) => entries.find((e) => e.title === title);
  // A saved entry marked as a conflict copy again, the way an undone resolve marks it.
  const saved = byTitle('conflict copy');
  await main.vault('save', Object.assign({}, saved, { conflict_of: byTitle('original').id }));
  await main.send('Emulation.setDeviceMetricsOverride', { width: 640, height: 480, deviceScaleFactor: 1, mobile: false });

  await main.click('[data-view="conflicts"]');
  await waitFor('the conflicts view', () => main.evaluate(`document.querySelector('[data-view="conflicts"]').getAttribute('aria-current') === 'page'`));
  await frames(main);
  await main.click(`.list button[data-id="${saved.id}"]`);
  await waitFor('the comparison', () => main.evaluate("!!document.querySelector('.compare')"));
  const hit = await main.evaluate(`(() => {
    const button = document.querySelector('[data-action="resolve"]');
    button.scrollIntoView({ block: 'center' });
    const r = button.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === button;
  })()`);
  assert.equal(hit, true, 'the button is what the mouse reaches');
  await main.click('[data-action="resolve"]');
  await waitFor('the copy resolved', async () => {
    const snapshot = await main.vault('snapshot');
    const entry = snapshot.entries.find((e) => e.id === saved.id);
    return entry && entry.conflict_of === null;
  });
  await waitFor('the toast', () => main.evaluate("(document.querySelector('.toast') || {}).textContent === '已标记为已解决 撤销'"));
});
