// What the user does to the library: open, edit, save, move to the trash, navigate,
// export, sync, change a setting. Every change goes to the core through `vault`; the
// answer is the new snapshot.
import { html } from './vendor/lit-html/lit-html.js';
import { callVault, coreRules } from './bridge.js';
import { askChoice, confirmChoice, confirmDiscard, paragraph, showError, showToast } from './dialogs.js';
import { focusRow, neighbourRow } from './list.js';
import { textToCopy } from './placeholders.js';
import { render, renderSoon } from './render.js';
import { snapshotAfter } from './snapshot_copy.js';
import { deepCopy, findEntry, quickMode, state } from './state.js';
import { tr } from './text.js';
import { failureText } from './views.js';
import { checkForUpdate } from './update.js';

const SYNC_DELAY_MS = 350;

let syncTimer = null;

function blankPrompt() {
  return {
    id: '',
    title: '',
    body: '',
    tags: [],
    created_at: '',
    updated_at: '',
    revision: 0,
    deleted_at: null,
    purged_at: null,
    conflict_of: null,
  };
}

// Tags from the tag field: split on the core's tag separators, trimmed, empty pieces
// dropped; `unique` also drops repeats, keeping the first.
function splitTags(text, unique) {
  const pieces = coreRules()
    .tag_separators.reduce((parts, separator) => parts.flatMap((part) => part.split(separator)), [text])
    .map((t) => t.trim())
    .filter((t) => t !== '');
  return unique ? Array.from(new Set(pieces)) : pieces;
}

// ---- snapshots ---------------------------------------------------------------------------

// The working copy follows the new snapshot unless it holds unsaved input.
function followSelected() {
  if (state.dirty || state.selectedId === null) return;
  const entry = findEntry(state.selectedId);
  state.editCopy = entry ? deepCopy(entry) : null;
}

export async function refresh() {
  const before = state.snapshot ? JSON.stringify(state.snapshot.status) : null;
  state.snapshot = await snapshotAfter('snapshot');
  await loadUses();
  followSelected();
  if (!state.dirty) render();
  // A sign-in completes in the background: a guest learns of its failure here, once.
  const failure = failureText(state.snapshot.status);
  if (state.snapshot.owner === 'guest' && failure !== null && JSON.stringify(state.snapshot.status) !== before)
    showToast(failure);
}

// The copy counts of this device (the other window may have copied since).
export async function loadUses() {
  const answer = await callVault('uses');
  state.uses = answer.uses;
}

// Counts a copy of a saved entry. The copy is made already: a count that fails to be
// written is not worth an error over it.
async function countUse(id) {
  if (!id) return;
  try {
    state.uses = (await callVault('record-use', { id })).uses;
  } catch (ignored) {
    return;
  }
  render();
}

// Copies a prompt's body (the open one with its unsaved input, when `id` is the open
// entry) and counts the copy.
export async function copyEntry(id) {
  const open = state.editCopy;
  const entry = open && open.id === id ? open : findEntry(id);
  if (!entry) return;
  if (await copyBody(id, entry.body)) await countUse(id);
}

// Copies a body, its placeholders filled in first (a form asks for them); false when the
// user cancelled the form.
export async function copyBody(id, body, title) {
  const text = await textToCopy(id, body);
  if (text === null) return false;
  await writeClipboard(text, title);
  return true;
}

export async function mutate(action, payload) {
  state.snapshot = await snapshotAfter(action, payload);
  state.dirty = false;
  if (state.selectedId !== null) {
    const entry = findEntry(state.selectedId);
    state.editCopy = entry ? deepCopy(entry) : null;
  }
  render();
  if (state.snapshot.owner !== 'guest') scheduleSync();
}

export function scheduleSync() {
  clearTimeout(syncTimer);
  syncTimer = setTimeout(async () => {
    syncTimer = null;
    try {
      state.snapshot = await snapshotAfter('sync');
      followSelected();
      render();
    } catch (error) {
      try {
        await refresh();
      } catch (ignored) {
        // the sync's own error is the one to show
      }
      showError(error);
    }
  }, SYNC_DELAY_MS);
}

export async function manualSync() {
  let failed = false;
  let failure;
  try {
    state.snapshot = await snapshotAfter('sync');
  } catch (error) {
    failed = true;
    failure = error;
  }
  try {
    await refresh();
  } catch (error) {
    if (!failed) {
      failed = true;
      failure = error;
    }
  }
  if (failed) showError(failure);
}

// ---- the list and the views --------------------------------------------------------------

export async function selectEntry(id) {
  if (!(await confirmDiscard())) return;
  const entry = findEntry(id);
  state.selectedId = id;
  state.editCopy = entry ? deepCopy(entry) : null;
  state.dirty = false;
  render();
}

export async function navigate(target) {
  if (!(await confirmDiscard())) return;
  state.view = target;
  state.searchText = '';
  state.selectedId = null;
  state.editCopy = null;
  state.dirty = false;
  state.selection.clear();
  render();
}

// `title`, when given, is named in the toast: the quick window's user may not see the list
// any more by the time they paste.
export async function writeClipboard(text, title) {
  if (!navigator.clipboard) throw new Error(tr('无法使用剪贴板', 'The clipboard is not available'));
  await navigator.clipboard.writeText(text);
  showToast(
    title === undefined ? tr('已复制', 'Copied') : tr(html`已复制：<bdi>${title}</bdi>`, html`Copied: <bdi>${title}</bdi>`)
  );
}

export async function rowClicked(id) {
  if (!quickMode) {
    await selectEntry(id);
    return;
  }
  await copyPrompt(id, false);
}

// The quick window copies a prompt's body. From the keyboard the window then closes, so
// the focus goes back to the program the user came from, ready to paste; a click keeps it.
export async function copyPrompt(id, close) {
  const entry = findEntry(id);
  if (!entry) return;
  if (!(await copyBody(id, entry.body, entry.title ? entry.title : tr('无标题', 'Untitled')))) return;
  if (close) closeQuick();
  await countUse(id);
}

// Hides the quick window (the shell keeps its page loaded); it opens again on a fresh search.
function closeQuick() {
  state.searchText = '';
  state.activeRow = null;
  render();
  window.close();
}

// Escape in the quick window: a search is cleared first, an empty one closes the window.
export function quickEscape() {
  if (state.searchText === '') {
    closeQuick();
    return;
  }
  state.searchText = '';
  state.activeRow = null;
  render();
}

export function clearSearch() {
  searchTyped('');
  const search = document.getElementById('search');
  if (search) search.focus();
}

export function searchTyped(text) {
  state.searchText = text;
  state.activeRow = null; // the first result leads again
  renderSoon();
}

export function sortChanged(order) {
  state.sortOrder = order;
  render();
}

export function selectionChanged(id, checked) {
  if (checked) state.selection.add(id);
  else state.selection.delete(id);
  render();
}

export async function exportDialog() {
  const n = state.selection.size;
  const text =
    n > 0
      ? tr(html`将导出选中的 <bdi>${n}</bdi> 条。`, html`Export <bdi>${n}</bdi> selected items.`)
      : tr(
          '将导出全部内容，包括回收站和冲突副本，不受搜索条件影响。',
          'Export all content, including trash and conflicts, regardless of the search filter.'
        );
  const choice = await askChoice(tr('导出文本', 'Export text'), paragraph(text), [
    ['cancel', tr('取消', 'Cancel')],
    ['md', 'Markdown (.md)'],
    ['txt', tr('纯文本 (.txt)', 'Plain text (.txt)')],
  ]);
  if (choice === 'cancel') return;
  const result = await callVault('export', { ids: Array.from(state.selection), format: choice, locale: state.snapshot.settings.locale });
  if (result && result.saved === true) showToast(tr('已导出', 'Exported'));
}

// ---- the editor --------------------------------------------------------------------------

export function trackInput(form) {
  state.dirty = true;
  state.inputCount += 1;
  state.editCopy = Object.assign({}, state.editCopy, {
    title: form.elements.title.value,
    body: form.elements.body.value,
    tags: splitTags(form.elements.tags.value, false),
  });
  state.tagsText = form.elements.tags.value;
  state.lastInput = state.editCopy;
  render();
}

export async function saveEditor(form) {
  if (state.saving) return;
  state.saving = true;
  try {
    const payload = Object.assign({}, state.editCopy, {
      title: form.elements.title.value.trim(),
      body: form.elements.body.value.trim(),
      tags: splitTags(form.elements.tags.value, true),
    });
    // White space alone passes the form's required check but is no body. A plain text, not
    // an Error: this is a message for the user, not a fault.
    if (payload.body === '') throw tr('正文不能为空', 'The body is empty');
    const known = new Set(state.snapshot.entries.map((e) => e.id));
    const inputsBefore = state.inputCount;
    await mutate('save', payload);
    const typed = state.inputCount !== inputsBefore ? state.lastInput : null;
    if (payload.id === '') {
      const created = state.snapshot.entries.find((e) => !known.has(e.id));
      if (created) {
        state.selectedId = created.id;
        state.editCopy = deepCopy(created);
        render();
      }
    }
    if (typed && state.editCopy) {
      // Input made while the save was under way is not part of it: keep it, unsaved.
      state.editCopy = Object.assign(state.editCopy, { title: typed.title, body: typed.body, tags: typed.tags });
      state.dirty = true;
      render();
    }
    showToast(tr('已保存到本机', 'Saved locally'));
  } catch (error) {
    showError(error);
  } finally {
    state.saving = false;
  }
}

export async function entryAction(action) {
  const copy = state.editCopy;
  if (!copy || !copy.id) return;
  const id = copy.id;
  if (state.dirty && !(await confirmDiscard())) return;
  if (
    action === 'purge' &&
    !(await confirmChoice(
      tr('永久删除此条目？', 'Permanently delete this item?'),
      // Only an account's deletions reach other devices.
      state.snapshot.owner === 'guest'
        ? tr('无法从回收站恢复。已有导出和备份不受影响。', 'This cannot be undone from trash. Existing exports and backups are retained.')
        : tr(
            '联网后会同步到其他设备，无法从回收站恢复。已有导出和备份不受影响。',
            'This syncs to other devices and cannot be undone from trash. Existing exports and backups are retained.'
          ),
      'delete',
      tr('永久删除', 'Delete permanently')
    ))
  ) {
    return;
  }
  const before = findEntry(id);
  const next = neighbourRow(id);
  await mutate(action, { id });
  state.selectedId = null;
  state.editCopy = null;
  render();
  const done = DONE_TEXTS[action];
  if (done && before) showToast(tr(done[0], done[1]), () => undoEntryAction(action, before));
  // The keyboard stays in the list, on the row that followed.
  if (next === null || !focusRow(next)) focusSearchBox();
}

const DONE_TEXTS = {
  delete: ['已移至回收站', 'Moved to trash'],
  restore: ['已恢复', 'Restored'],
  resolve: ['已标记为已解决', 'Marked resolved'],
};

function focusSearchBox() {
  const search = document.getElementById('search');
  if (search) search.focus();
}

// Undoes a move to the trash, a restore or a resolve: the opposite change, made to the entry
// as it is now (a sync may have given it a new revision since), so a restored entry goes back
// with its first deletion time and keeps its 30 days.
async function undoEntryAction(action, before) {
  if (!(await confirmDiscard())) return;
  if (action === 'delete') {
    await mutate('restore', { id: before.id });
  } else {
    const now = findEntry(before.id);
    if (!now) return;
    const field = action === 'restore' ? 'deleted_at' : 'conflict_of';
    await mutate('save', Object.assign(deepCopy(now), { [field]: before[field] }));
  }
  showToast(tr('已撤销', 'Undone'));
}

export async function newEntry() {
  if (!(await confirmDiscard())) return;
  state.view = 'library';
  state.selectedId = null;
  state.editCopy = blankPrompt();
  state.dirty = false;
  render();
  const title = document.querySelector('#editor-form [name="title"]');
  if (title) title.focus();
}

// ---- settings and backups ------------------------------------------------------------------

// The whole record goes to the core with one key replaced; a refused value leaves the
// stored one, which the render after the failure shows again. Changes go one after the
// other, each built on the record the previous one's answer brought, so a second change
// made before the first is answered does not send the first key's old value back.
let settingsQueue = Promise.resolve();

export function changeSetting(control) {
  const key = control.id;
  const value = control.type === 'checkbox' ? control.checked : control.value;
  const run = settingsQueue.then(() => applySetting(key, value));
  settingsQueue = run.catch(() => {});
  return run;
}

async function applySetting(key, value) {
  const next = Object.assign({}, state.snapshot.settings, { [key]: value });
  try {
    await mutate('settings', next);
  } catch (error) {
    render();
    throw error;
  }
  if (key === 'update_mode') checkForUpdate(false);
}

export async function backupNow() {
  const result = await callVault('backup');
  showToast(tr(html`备份已保存：<bdi>${result.path}</bdi>`, html`Backup saved: <bdi>${result.path}</bdi>`));
}

export async function chooseBackupFolder() {
  state.snapshot = await snapshotAfter('choose-backup');
  render();
}
