// The main window's keyboard shortcuts and the panel that lists them. Keys that type text
// stay with the text field that has the focus; a shortcut with Ctrl works everywhere.
import { html } from './vendor/lit-html/lit-html.js';
import { copyBody, copyEntry, entryAction, newEntry, selectEntry, selectionChanged } from './actions.js';
import { askChoice, undoFromToast } from './dialogs.js';
import { focusRow } from './list.js';
import { isSet, state } from './store.js';
import { tr } from './text.js';
import { editorCopy } from './views.js';

const TEXT_FIELD = 'textarea, select, input:not([type="checkbox"]):not([type="radio"]):not([type="file"])';

export function focusSearch() {
  const search = document.getElementById('search');
  if (!search) return;
  search.focus();
  search.select();
}

// Copies the focused row's prompt, or the one open in the editor (with its unsaved input).
function copyPrompt(rowId) {
  if (rowId !== null) return copyEntry(rowId);
  const open = editorCopy(state);
  if (!open) return undefined;
  return open.id ? copyEntry(open.id) : copyBody('', open.body);
}

// Delete moves the focused row's prompt (or the open one) to the trash; in the trash it
// deletes permanently, after the usual question.
async function deletePrompt(rowId) {
  if (rowId !== null && rowId !== state.selectedId) {
    await selectEntry(rowId);
    if (state.selectedId !== rowId) return; // the user kept the unsaved input
  }
  const copy = editorCopy(state);
  if (!copy || !copy.id) return;
  await entryAction(isSet(copy.deleted_at) ? 'purge' : 'delete');
}

// Escape in the editor gives the focus back to the list, on the open entry's row.
async function leaveEditor() {
  if (state.selectedId === null || !(await focusRow(state.selectedId))) focusSearch();
}

function keyList(rows) {
  return html`<dl class="shortcuts">${rows.map(
    ([keys, what]) => html`<dt>${keys.map((k, i) => html`${i > 0 ? ' ' : ''}<kbd>${k}</kbd>`)}</dt><dd>${what}</dd>`
  )}</dl>`;
}

export function shortcutsDialog() {
  const main = keyList([
    [['Ctrl+F', '/'], tr('搜索', 'Search')],
    [['Ctrl+N'], tr('新建提示词', 'New prompt')],
    [['Ctrl+S'], tr('保存', 'Save')],
    [['Ctrl+Enter', 'Ctrl+Shift+C'], tr('复制所选提示词的正文', 'Copy the selected prompt')],
    [['Delete'], tr('移至回收站（回收站中为永久删除）', 'Move to trash (in the trash: delete permanently)')],
    [['↑', '↓', 'Home', 'End'], tr('在列表中移动', 'Move through the list')],
    [['Enter'], tr('打开列表中的提示词', 'Open the prompt in the list')],
    [['Space'], tr('勾选列表中的提示词用于导出', 'Tick the prompt in the list for export')],
    [['Esc'], tr('离开编辑器，回到列表', 'Leave the editor, back to the list')],
    [['Ctrl+Z'], tr('撤销刚才的移至回收站、恢复或标记已解决', 'Undo the last move to trash, restore or resolve')],
    [['?', 'F1'], tr('显示快捷键', 'Show shortcuts')],
  ]);
  const quick = keyList([
    [['↑', '↓'], tr('选择提示词', 'Choose a prompt')],
    [['Enter'], tr('复制并关闭窗口', 'Copy and close the window')],
    [['Esc'], tr('清空搜索；搜索为空时关闭窗口', 'Clear the search; close the window when it is empty')],
  ]);
  return askChoice(
    tr('键盘快捷键', 'Keyboard shortcuts'),
    html`${main}<h3>${tr('快速取用窗口', 'Quick copy window')}</h3>${quick}`,
    [['cancel', tr('关闭', 'Close')]]
  );
}

// Answers the shortcut's work (a function for the page's `run`) for a key press in the
// main window, or null when the key is not a shortcut there.
export function shortcutFor(event, target) {
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const inText = target.matches(TEXT_FIELD);
  const rowButton = target.closest('.list button[data-id]');
  const rowId = rowButton ? rowButton.getAttribute('data-id') : null;
  if (ctrl && !event.altKey) {
    if (key === 'f' && !event.shiftKey) return focusSearch;
    if (key === 'n' && !event.shiftKey) return newEntry;
    if (key === 's' && !event.shiftKey) {
      const form = document.getElementById('editor-form');
      // The browser's own "save page" never runs, whether or not there is a form.
      return () => {
        if (form && form.querySelector('[type="submit"]')) form.requestSubmit();
      };
    }
    if (key === 'Enter' || (key === 'c' && event.shiftKey)) return () => copyPrompt(rowId);
    if (key === 'z' && !event.shiftKey && !inText) return undoFromToast;
    return null;
  }
  if (event.altKey || event.metaKey) return null;
  if (key === 'F1') return shortcutsDialog;
  if (key === 'Escape' && target.closest('#editor-form')) return leaveEditor;
  if (inText) return null;
  if (key === '/') return focusSearch;
  if (key === '?') return shortcutsDialog;
  if (key === 'Delete' && !event.shiftKey && (rowId !== null || !target.closest('dialog'))) return () => deletePrompt(rowId);
  if (key === ' ' && rowId !== null) return () => selectionChanged(rowId, !state.selection.has(rowId));
  return null;
}
