// Tessary's page: asks the core for what it shows (the overview, the rows on screen, the
// open entry) and sends every change to the core. Listeners are installed once, on the
// document, and find their target by its data attributes; the store renders the views from
// its state, once a frame.
// Runs on Chromium 102 (the desktop program's engine): nothing newer may be used here.
import { mergeDialog, signInDialog, signInProgress, signOutDialog } from './account.js';
import {
  backupNow,
  changeSetting,
  chooseBackupFolder,
  clearSearch,
  copyOpenEntry,
  copyPrompt,
  entryAction,
  exportDialog,
  manualSync,
  navigate,
  newEntry,
  quickEscape,
  rowClicked,
  saveEditor,
  scheduleSync,
  searchTyped,
  selectEntry,
  syncDetail,
  selectionChanged,
  sortChanged,
  trackInput,
} from './actions.js';
import { callVault, watchChanges, watchHotkey } from './bridge.js';
import { changeAnnounced, loadOverview, reloadRows, wantRows, watchOverview } from './core_data.js';
import { showError, showToast } from './dialogs.js';
import { pressedKeyText } from './hotkey.js';
import { currentRowId, moveFocus, moveHighlight } from './list.js';
import { renderWindow } from './render.js';
import { chooseRestoreFile, fileChosen } from './restore.js';
import { quickMode, rendered, setRenderer, setState, state } from './store.js';
import { errorText } from './text.js';
import { focusSearch, shortcutFor, shortcutsDialog } from './shortcuts.js';
import { checkForUpdate, installUpdate, startUpdateChecks } from './update.js';
import { initialUpdate } from './update_state.js';
import { failureText } from './views.js';

// Every handler's failure ends in a toast.
function run(action, ...args) {
  Promise.resolve()
    .then(() => action(...args))
    .catch(showError);
}

const ACTIONS = {
  new: newEntry,
  'export-menu': exportDialog,
  sync: manualSync,
  'sync-detail': syncDetail,
  login: signInDialog,
  'open-main': () => callVault('open-main'),
  logout: signOutDialog,
  'merge-guest': mergeDialog,
  copy: copyOpenEntry,
  delete: () => entryAction('delete'),
  restore: () => entryAction('restore'),
  purge: () => entryAction('purge'),
  resolve: () => entryAction('resolve'),
  backup: backupNow,
  'choose-backup': chooseBackupFolder,
  'open-backups': () => callVault('open-backups'),
  downloads: () => callVault('downloads'),
  'import-file': chooseRestoreFile,
  'check-update': () => checkForUpdate(true),
  'install-update': installUpdate,
  shortcuts: shortcutsDialog,
  'clear-search': clearSearch,
};

const SETTING_CONTROLS = new Set(['tray', 'theme', 'locale', 'density', 'backup', 'update_mode', 'hotkey']);

function inApp(target) {
  return target instanceof Element && target.closest('#app') !== null;
}

function clicked(event) {
  const target = event.target;
  if (!inApp(target)) return;
  if (target.id === 'retry') {
    start();
    return;
  }
  const el = target.closest('[data-action], [data-view], [data-original], .list button[data-id]');
  if (!el) return;
  if (el.hasAttribute('data-action')) {
    const action = ACTIONS[el.getAttribute('data-action')];
    if (action) run(action);
  } else if (el.hasAttribute('data-view')) {
    run(navigate, el.getAttribute('data-view'));
  } else if (el.hasAttribute('data-original')) {
    run(selectEntry, el.getAttribute('data-original'));
  } else {
    run(rowClicked, el.getAttribute('data-id'));
  }
}

function changed(event) {
  const target = event.target;
  if (!inApp(target)) return;
  if (target.matches('.list input[data-select]')) selectionChanged(target.getAttribute('data-select'), target.checked);
  else if (target.id === 'sort') sortChanged(target.value);
  else if (SETTING_CONTROLS.has(target.id)) run(changeSetting, target);
  else if (target.id === 'import-input') run(fileChosen, target);
}

function typed(event) {
  const target = event.target;
  if (!inApp(target)) return;
  // While an input method composes a character, the search waits until it is done.
  if (target.id === 'search') {
    if (!event.isComposing) searchTyped(target.value);
  } else if (target.form && target.form.id === 'editor-form') {
    trackInput(target.form);
  }
}

function submitted(event) {
  if (event.target.id !== 'editor-form') return;
  event.preventDefault();
  saveEditor(event.target);
}

const ROW_STEPS = { ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity };

function withModifier(event) {
  return event.ctrlKey || event.altKey || event.metaKey || event.shiftKey;
}

// Keys inside the list: the arrows, Home and End move between rows (the windowed list
// holds only the rows on screen, so the next row may first have to be brought into view).
function listKey(event, row) {
  const step = ROW_STEPS[event.key];
  if (step === undefined || withModifier(event)) return false;
  run(moveFocus, row.getAttribute('data-id'), step);
  return true;
}

// The quick window by keys alone: the arrows move the highlight while the focus stays in
// the search box, Enter copies the highlighted (or focused) prompt and closes the window,
// Escape clears the search or closes the window.
function quickKey(event, target) {
  if (event.key === 'Escape') {
    run(quickEscape);
    return true;
  }
  const row = target.closest('.list button[data-id]');
  if (event.key === 'Enter' && !withModifier(event) && (row || target.id === 'search')) {
    // From the search box: the first result of what was typed, once its rows are here.
    run(async () => {
      const id = row ? row.getAttribute('data-id') : await currentRowId();
      if (id !== null) await copyPrompt(id, true);
    });
    return true;
  }
  if (target.id === 'search' && (event.key === 'ArrowDown' || event.key === 'ArrowUp') && !withModifier(event)) {
    run(moveHighlight, ROW_STEPS[event.key]);
    return true;
  }
  return false;
}

function keyPressed(event) {
  const target = event.target;
  // Keys that compose a character (an input method's Enter) and keys inside a dialog
  // belong to them.
  if (!(target instanceof Element) || event.defaultPrevented || event.isComposing || event.keyCode === 229) return;
  if (target.closest('dialog')) return;
  // The global key's field takes a combination as it is pressed.
  if (target.id === 'hotkey') {
    const text = pressedKeyText(event);
    if (text !== null) {
      event.preventDefault();
      target.value = text;
      run(changeSetting, target);
    }
    return;
  }
  if (quickMode && quickKey(event, target)) {
    event.preventDefault();
    return;
  }
  const row = target.closest('.list button[data-id]');
  if (row && listKey(event, row)) {
    event.preventDefault();
    return;
  }
  const shortcut = quickMode ? null : shortcutFor(event, target);
  if (shortcut) {
    event.preventDefault();
    run(shortcut);
  }
}

document.addEventListener('click', clicked);
document.addEventListener('change', changed);
document.addEventListener('input', typed);
document.addEventListener('compositionend', (event) => {
  if (event.target.id === 'search') searchTyped(event.target.value);
});
document.addEventListener('submit', submitted);
document.addEventListener('keydown', keyPressed);

setRenderer(renderWindow);
setState({ update: initialUpdate });

// A sign-in completes in the background: a guest learns of its failure here, once.
watchOverview((before, after) => {
  signInProgress(before, after);
  if (!before) return;
  const failure = failureText(after.status);
  if (after.owner === 'guest' && failure !== null && JSON.stringify(after.status) !== JSON.stringify(before.status)) {
    showToast(failure);
  }
});

async function start() {
  try {
    setState({ startError: null });
    // The window shows once its header and its first rows are here.
    await Promise.all([loadOverview(), wantRows(0, 30)]);
    setState({ ready: true });
    await rendered();
    await watchChanges((change) => changeAnnounced(change).catch(showError));
    watchHotkey(() => setState({}));
    if (quickMode) {
      focusSearch();
    } else {
      startUpdateChecks();
      // "Synced 2 min ago" stays true as the minutes pass.
      setInterval(() => setState({}), 30000);
    }
  } catch (error) {
    setState({ startError: errorText(error) });
  }
}

window.addEventListener('beforeunload', (event) => {
  if (!state.dirty) return;
  event.preventDefault();
  event.returnValue = '';
});

window.addEventListener('online', () => {
  if (state.overview && state.overview.owner !== 'guest') scheduleSync();
});

// Copies made in the other window reorder "recently used" when this one comes forward.
window.addEventListener('focus', () => {
  if (state.overview) reloadRows().catch(showError);
});

// The quick window is hidden, not closed: each time it shows again the search box takes
// the keys.
document.addEventListener('visibilitychange', () => {
  if (quickMode && document.visibilityState === 'visible') focusSearch();
});

if (quickMode) document.body.classList.add('quick');
start();
