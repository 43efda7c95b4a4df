// The main window's keyboard shortcuts and the panel that lists them. Keys that type text
// stay with the text field that has the focus; a shortcut with Ctrl works everywhere.
import { html } from './vendor/lit-html/lit-html.js';
import { copyEntry, copyOpenEntry, entryAction, navigate, newEntry, rowAction, selectEntry, selectionChanged } from './actions.js';
import { askChoice, undoFromToast } from './dialogs.js';
import { focusRow, searchResultId } from './list.js';
import { hotkeyState } from './bridge.js';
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
  return rowId !== null ? copyEntry(rowId) : copyOpenEntry();
}

// Delete moves the focused row's prompt (or the open one) to the trash; in the trash it
// deletes permanently, after the usual question. A row other than the open one goes
// without touching the editor.
async function deletePrompt(rowId) {
  if (rowId !== null && rowId !== state.selectedId) {
    await rowAction(rowId);
    return;
  }
  const copy = editorCopy(state);
  if (!copy || !copy.id) return;
  await entryAction(isSet(copy.deleted_at) ? 'purge' : 'delete');
}

// The search box's keys act on its first result (or the row the keyboard last went to):
// never on an entry the list does not show.
function onSearchResult(act) {
  return async () => {
    const id = await searchResultId();
    if (id !== null) await act(id);
  };
}

// Escape in the editor gives the focus back to the list, on the open entry's row.
async function leaveEditor() {
  if (state.selectedId === null || !(await focusRow(state.selectedId))) focusSearch();
}

function keyRows(rows) {
  return rows.map(
    ([keys, what]) => html`<dt>${keys.map((k, i) => html`${i > 0 ? ' ' : ''}<kbd>${k}</kbd>`)}</dt><dd>${what}</dd>`
  );
}

// The global key as the settings hold it, or how to get one.
function globalKeyRow() {
  const hotkey = hotkeyState();
  const key = state.overview && typeof state.overview.settings.hotkey === 'string' ? state.overview.settings.hotkey : '';
  if (!hotkey || hotkey.way === 'none' || key === '') {
    return [
      ['tessary --quick'],
      tr(
        '在系统的键盘设置中把这条命令绑定到一个按键，即可在任何程序中打开或关闭快速取用窗口',
        "Bind this command to a key in the desktop's keyboard settings to open or close the quick window from any program"
      ),
    ];
  }
  return [[key], tr('在任何程序中打开或关闭快速取用窗口', 'Open or close the quick window from any program')];
}

export function shortcutsDialog() {
  const main = keyRows([
    [['Ctrl+F', '/'], tr('搜索', 'Search')],
    [['↓'], tr('从搜索框进入结果列表', 'From the search box into the results')],
    [['Enter'], tr('在搜索框中：打开第一条结果', 'In the search box: open the first result')],
    [['Ctrl+N'], tr('新建提示词', 'New prompt')],
    [['Ctrl+S'], tr('保存', 'Save')],
    [['Ctrl+Enter', 'Ctrl+Shift+C'], tr('复制所选提示词的正文（在搜索框中：第一条结果）', 'Copy the selected prompt (in the search box: the first result)')],
    [['Delete'], tr('移至回收站（回收站中为永久删除）', 'Move to trash (in the trash: delete permanently)')],
    [['↑', '↓', 'Home', 'End'], tr('在列表中移动', 'Move through the list')],
    [['Enter'], tr('打开列表中的提示词', 'Open the prompt in the list')],
    [['Space'], tr('勾选列表中的提示词用于导出', 'Tick the prompt in the list for export')],
    [['Esc'], tr('离开编辑器，回到列表', 'Leave the editor, back to the list')],
    [['Ctrl+Z'], tr('撤销刚才的移至回收站、恢复或标记已解决', 'Undo the last move to trash, restore or resolve')],
    [['Ctrl+1'], tr('全部提示词', 'All prompts')],
    [['Ctrl+2'], tr('冲突版本', 'Conflicts')],
    [['Ctrl+3'], tr('回收站', 'Trash')],
    [['Ctrl+4'], tr('设置与备份', 'Settings & backups')],
    [['?', 'F1'], tr('显示快捷键', 'Show shortcuts')],
  ]);
  const quick = keyRows([
    globalKeyRow(),
    [['↑', '↓'], tr('选择提示词', 'Choose a prompt')],
    [['Enter'], tr('复制并关闭窗口', 'Copy and close the window')],
    [['Esc'], tr('清空搜索；搜索为空时关闭窗口', 'Clear the search; close the window when it is empty')],
  ]);
  return askChoice(
    tr('键盘快捷键', 'Keyboard shortcuts'),
    html`<dl class="shortcuts">${main}</dl><h3>${tr('快速取用窗口', 'Quick copy window')}</h3><dl class="shortcuts">${quick}</dl>`,
    [['cancel', tr('关闭', 'Close')]]
  );
}

// Ctrl with a digit opens a view.
const VIEW_KEYS = { 1: 'library', 2: 'conflicts', 3: 'trash', 4: 'settings' };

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
    if (key === 'Enter' || (key === 'c' && event.shiftKey)) {
      return target.id === 'search' ? onSearchResult(copyEntry) : () => copyPrompt(rowId);
    }
    if (VIEW_KEYS[key] && !event.shiftKey) return () => navigate(VIEW_KEYS[key]);
    if (key === 'z' && !event.shiftKey && !inText) return undoFromToast;
    return null;
  }
  if (event.altKey || event.metaKey) return null;
  if (key === 'F1') return shortcutsDialog;
  if (key === 'Escape' && target.closest('#editor-form')) return leaveEditor;
  if (target.id === 'search' && !event.shiftKey) {
    if (key === 'ArrowDown') return onSearchResult(focusRow);
    if (key === 'Enter') return onSearchResult(selectEntry);
  }
  if (inText) return null;
  if (key === '/') return focusSearch;
  if (key === '?') return shortcutsDialog;
  if (key === 'Delete' && !event.shiftKey && (rowId !== null || !target.closest('dialog'))) return () => deletePrompt(rowId);
  if (key === ' ' && rowId !== null) return () => selectionChanged(rowId, !state.selection.has(rowId));
  return null;
}
