// What the user does to the library: open, edit, save, move to the trash, navigate,
// export, sync, change a setting. Every change goes to the core; what it changed comes
// back through core_data.js, which is the one place that keeps what the core sent.
import { html } from './vendor/lit-html/lit-html.js';
import { callVault, coreRules } from './bridge.js';
import { askShownRows, change, closeEditor, fetchEntry, openEntry, refresh, reloadRows, showSaved } from './core_data.js';
import { askChoice, confirmChoice, confirmDiscard, paragraph, setDraftSaver, showError, showToast } from './dialogs.js';
import { focusRow, neighbourRow } from './list.js';
import { textToCopy } from './placeholders.js';
import { isSet, quickMode, rendered, setState, state } from './store.js';
import { tr } from './text.js';
import { editorCopy, failureText, lastSyncText, syncFailureLine } from './views.js';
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

// ---- copies ------------------------------------------------------------------------------

// Counts a copy of a saved entry. The copy is made already: a count that fails to be
// written is not worth an error over it. "Recently used" may now lead with it.
async function countUse(id) {
  if (!id) return;
  try {
    await callVault('record-use', { id });
  } catch (ignored) {
    return;
  }
  reloadRows().catch(showError);
}

// The whole entry `id`: the open one with its unsaved input, else the core's (the list
// holds previews only). The clipboard is written after that answer: the program's engine
// lets its page write the clipboard without a fresh user gesture.
async function entryToCopy(id) {
  const open = editorCopy(state);
  if (open && open.id === id) return open;
  return fetchEntry(id);
}

// Copies a prompt's body (the open one with its unsaved input, when `id` is the open
// entry) and counts the copy.
export async function copyEntry(id) {
  const entry = await entryToCopy(id);
  if (!entry) return;
  if (await copyBody(id, entry.body, titleOf(entry))) await countUse(id);
}

// Copies the prompt open in the editor, with its unsaved input.
export function copyOpenEntry() {
  const open = editorCopy(state);
  if (!open) return undefined;
  return open.id ? copyEntry(open.id) : copyBody('', open.body, titleOf(open));
}

// The title a toast names an entry by.
export function titleOf(entry) {
  return entry && entry.title ? entry.title : tr('无标题', 'Untitled');
}

// Copies a body, its placeholders filled in first (a form asks for them); false when the
// user cancelled the form.
export async function copyBody(id, body, title) {
  const text = await textToCopy(id, body);
  if (text === null) return false;
  await writeClipboard(text, title);
  return true;
}

// The toast names what was copied: a key may copy a prompt the user is not looking at, and
// the quick window's user may not see the list any more by the time they paste.
export async function writeClipboard(text, title) {
  if (!navigator.clipboard) throw new Error(tr('无法使用剪贴板', 'The clipboard is not available'));
  await navigator.clipboard.writeText(text);
  showToast(tr(html`已复制：<bdi>${title}</bdi>`, html`Copied: <bdi>${title}</bdi>`));
}

// ---- changes -------------------------------------------------------------------------------

// Runs an action that changes the library; an account then syncs soon after. (For
// `answered`, see change.)
export async function mutate(action, payload, answered) {
  const answer = await change(action, payload, answered);
  if (state.overview.owner !== 'guest') scheduleSync();
  return answer;
}

// A sync the page asks for by itself: a failure that the header shows (the core's status)
// is not repeated in a toast; one the status does not hold (no session to sync with) is.
export function scheduleSync() {
  clearTimeout(syncTimer);
  syncTimer = setTimeout(async () => {
    syncTimer = null;
    try {
      await change('sync');
    } catch (error) {
      try {
        await refresh();
      } catch (ignored) {
        // the sync's own error is the one to show
      }
      if (failureText(state.overview.status) === null) showToast(syncFailureLine(error));
    }
  }, SYNC_DELAY_MS);
}

// The Sync button always answers: what the sync did, or in one line why it failed.
export async function manualSync() {
  let failed = false;
  let failure;
  try {
    await change('sync');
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
  if (failed) showToast(syncFailureLine(failure));
  else showToast(tr('同步完成，内容已是最新', 'Sync complete — everything is up to date'));
}

// The whole text of the failure the header shortens, and when the account last synced.
export async function syncDetail() {
  const overview = state.overview;
  const failure = failureText(overview.status);
  if (failure === null) return;
  const last = lastSyncText(overview) || tr('此设备尚未成功同步过。', 'This device has not synced yet.');
  await askChoice(tr('同步状态', 'Sync status'), html`${paragraph(failure)}${paragraph(last)}`, [['close', tr('关闭', 'Close')]]);
}

// ---- the list and the views --------------------------------------------------------------

export async function selectEntry(id) {
  if (!(await confirmDiscard())) return;
  await openEntry(id);
}

export async function navigate(target) {
  if (!(await confirmDiscard())) return;
  closeEditor();
  setState({ view: target, searchText: '', selection: new Set() });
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
  const entry = await fetchEntry(id);
  if (!entry) return;
  if (!(await copyBody(id, entry.body, titleOf(entry)))) return;
  if (close) closeQuick();
  await countUse(id);
}

// Hides the quick window (the shell keeps its page loaded); it opens again on a fresh search.
function closeQuick() {
  setState({ searchText: '', activeRow: null });
  window.close();
}

// Escape in the quick window: a search is cleared first, an empty one closes the window.
export function quickEscape() {
  if (state.searchText === '') {
    closeQuick();
    return;
  }
  setState({ searchText: '', activeRow: null });
}

export function clearSearch() {
  searchTyped('');
  const search = document.getElementById('search');
  if (search) search.focus();
}

// The rows of the new query are asked for at once, not when the list next paints.
export function searchTyped(text) {
  // The first result leads again.
  setState({ searchText: text, activeRow: null });
  askShownRows().catch(showError);
}

export function sortChanged(order) {
  setState({ sortOrder: order });
  askShownRows().catch(showError);
}

export function selectionChanged(id, checked) {
  const selection = new Set(state.selection);
  if (checked) selection.add(id);
  else selection.delete(id);
  setState({ selection });
}

export async function exportDialog() {
  const n = state.selection.size;
  // Everything means the library; the trash and the conflict copies only when asked for
  // (a selection is exported as chosen).
  let setAside = n > 0;
  const body =
    n > 0
      ? paragraph(tr(html`将导出选中的 <bdi>${n}</bdi> 条。`, html`Export <bdi>${n}</bdi> selected items.`))
      : html`${paragraph(
          tr('将导出资料库的全部内容，不受搜索条件影响。', 'Export the whole library, regardless of the search filter.')
        )}<label class="check"><input type="checkbox" id="export-set-aside" @change=${(event) => {
          setAside = event.target.checked;
        }}> <span>${tr('包括回收站和冲突副本', 'Include the trash and conflict copies')}</span></label>`;
  const choice = await askChoice(tr('导出文本', 'Export text'), body, [
    ['cancel', tr('取消', 'Cancel')],
    ['md', 'Markdown (.md)'],
    ['txt', tr('纯文本 (.txt)', 'Plain text (.txt)')],
  ]);
  if (choice === 'cancel') return;
  const result = await callVault('export', {
    ids: Array.from(state.selection),
    format: choice,
    locale: state.overview.settings.locale,
    trash_and_conflicts: setAside,
  });
  if (result && result.saved === true) {
    showToast(tr(html`已导出：<bdi>${result.path}</bdi>`, html`Exported: <bdi>${result.path}</bdi>`), undefined, {
      label: tr('打开所在文件夹', 'Open folder'),
      run: () => callVault('open-export-folder'),
    });
  }
}

// ---- the editor --------------------------------------------------------------------------

// Whether the form holds what `entry` holds, as a save would store it.
function sameContent(entry, form) {
  const tags = splitTags(form.elements.tags.value, true);
  const saved = entry.tags || [];
  return (
    form.elements.title.value.trim() === entry.title &&
    form.elements.body.value.trim() === entry.body &&
    tags.length === saved.length &&
    tags.every((tag, i) => tag === saved[i])
  );
}

// Input in the editor: the draft holds it, over the entry it was typed into.
export function trackInput(form) {
  const base = state.draft ? state.draft.base : state.entry || blankPrompt();
  setState({
    // Typed back to what is saved: nothing unsaved.
    dirty: !sameContent(base, form),
    inputCount: state.inputCount + 1,
    draft: {
      base,
      title: form.elements.title.value,
      body: form.elements.body.value,
      tags: splitTags(form.elements.tags.value, false),
      tagsText: form.elements.tags.value,
    },
  });
}

export async function saveEditor(form) {
  if (state.saving) return;
  setState({ saving: true });
  try {
    const payload = Object.assign({}, editorCopy(state), {
      title: form.elements.title.value.trim(),
      body: form.elements.body.value.trim(),
      tags: splitTags(form.elements.tags.value, true),
    });
    // White space alone passes the form's required check but is no body. A plain text, not
    // an Error: this is a message for the user, not a fault.
    if (payload.body === '') throw tr('正文不能为空', 'The body is empty');
    const inputsBefore = state.inputCount;
    let shown = null;
    // The editor shows the entry as saved as soon as the answer brings it, beside the
    // list's refresh.
    await mutate('save', payload, (answer) => {
      // Input made while the save was under way is not part of it: it stays, unsaved, over
      // the entry as saved.
      const typed = state.inputCount !== inputsBefore ? state.draft : null;
      const id = payload.id === '' ? answer && answer.id : payload.id;
      // (Unless the editor has moved on to another entry meanwhile.)
      if (id && state.selectedId === (payload.id === '' ? null : payload.id)) shown = showSaved(id, typed, answer.entry);
    });
    await shown;
    showToast(tr('已保存到本机', 'Saved locally'));
  } catch (error) {
    showError(error);
  } finally {
    setState({ saving: false });
  }
}

// The unsaved-input question's Save.
setDraftSaver(() => {
  const form = document.getElementById('editor-form');
  return form ? saveEditor(form) : undefined;
});

export async function entryAction(action) {
  const copy = editorCopy(state);
  if (!copy || !copy.id) return;
  if (state.dirty && !(await confirmDiscard())) return;
  await changeEntry(action, state.entry, true);
}

// Delete on a row that is not open in the editor: moves it to the trash (in the trash,
// deletes it permanently) and leaves the editor as it is.
export async function rowAction(id) {
  const entry = await fetchEntry(id);
  if (!entry) return;
  await changeEntry(isSet(entry.deleted_at) ? 'purge' : 'delete', entry, false);
}

function confirmPurge() {
  return confirmChoice(
    tr('永久删除此条目？', 'Permanently delete this item?'),
    // Only an account's deletions reach other devices.
    state.overview.owner === 'guest'
      ? tr('无法从回收站恢复。已有导出和备份不受影响。', 'This cannot be undone from trash. Existing exports and backups are retained.')
      : tr(
          '联网后会同步到其他设备，无法从回收站恢复。已有导出和备份不受影响。',
          'This syncs to other devices and cannot be undone from trash. Existing exports and backups are retained.'
        ),
    'delete',
    tr('永久删除', 'Delete permanently')
  );
}

// Runs `action` on the entry `before` (as it is now); `open` says it is the one in the
// editor, which then closes.
async function changeEntry(action, before, open) {
  if (action === 'purge' && !(await confirmPurge())) return;
  const id = before.id;
  const next = neighbourRow(id);
  await mutate(action, { id });
  if (open) closeEditor();
  await rendered();
  // The keyboard stays in the list, on the row that followed.
  const focused = next !== null && (await focusRow(next));
  const done = DONE_TEXTS[action];
  if (done && before) showToast(tr(done[0], done[1]), () => undoEntryAction(action, before));
  if (!focused) focusSearchBox();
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
  if (state.selectedId === before.id && !(await confirmDiscard())) return;
  if (action === 'delete') {
    await mutate('restore', { id: before.id });
  } else {
    const now = await fetchEntry(before.id);
    if (!now) return;
    const field = action === 'restore' ? 'deleted_at' : 'conflict_of';
    await mutate('save', Object.assign({}, now, { [field]: before[field] }));
  }
  showToast(tr('已撤销', 'Undone'));
}

export async function newEntry() {
  if (!(await confirmDiscard())) return;
  closeEditor();
  setState({ view: 'library', draft: { base: blankPrompt(), title: '', body: '', tags: [], tagsText: '' } });
  await rendered();
  const title = document.querySelector('#editor-form [name="title"]');
  if (title) title.focus();
}

// ---- settings and backups ------------------------------------------------------------------

// The whole record goes to the core with one key replaced; a refused value leaves the
// stored one, which the render after the failure shows again. Changes go one after the
// other, each built on the record the previous one's answer brought, so a second change
// made before the first is answered does not send the first key's old value back.
let settingsQueue = Promise.resolve();

function withoutKey(object, key) {
  const { [key]: _, ...rest } = object;
  return rest;
}

export function changeSetting(control) {
  const key = control.id;
  const value = control.type === 'checkbox' ? control.checked : control.value;
  const run = settingsQueue.then(() => applySetting(key, value));
  settingsQueue = run.catch(() => {});
  return run;
}

async function applySetting(key, value) {
  const next = Object.assign({}, state.overview.settings, { [key]: value });
  setState({ settingsSent: Object.assign({}, state.settingsSent, { [key]: value }) });
  try {
    await mutate('settings', next);
  } catch (error) {
    // The controls show the stored value again, before the error says why.
    setState({ settingsSent: withoutKey(state.settingsSent, key) });
    await rendered();
    throw error;
  }
  setState({ settingsSent: withoutKey(state.settingsSent, key) });
  if (key === 'update_mode') checkForUpdate(false);
}

export async function backupNow() {
  const result = await callVault('backup');
  showToast(tr(html`备份已保存：<bdi>${result.path}</bdi>`, html`Backup saved: <bdi>${result.path}</bdi>`));
}

export async function chooseBackupFolder() {
  await change('choose-backup');
}
