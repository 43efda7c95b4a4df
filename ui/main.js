// Tessary's page: shows the core's snapshot and sends every change through the one
// command `vault`. Listeners are installed once, on the document, and find their target
// by its data attributes; views render from the one state object.
// Runs on Chromium 102 (the desktop program's engine): nothing newer may be used here.
import { signOutDialog, mergeDialog } from './account.js';
import {
  backupNow,
  changeSetting,
  chooseBackupFolder,
  entryAction,
  exportDialog,
  manualSync,
  navigate,
  newEntry,
  refresh,
  rowClicked,
  saveEditor,
  scheduleSync,
  searchTyped,
  selectEntry,
  selectionChanged,
  trackInput,
  writeClipboard,
} from './actions.js';
import { callVault, connectBridge } from './bridge.js';
import { showError } from './dialogs.js';
import { moveFocus } from './list.js';
import { render, showErrorPanel } from './render.js';
import { chooseRestoreFile, fileChosen } from './restore.js';
import { changeAnnounced, setChangeFetcher, snapshotAfter } from './snapshot_copy.js';
import { quickMode, state } from './state.js';
import { errorText } from './text.js';
import { checkForUpdate, installUpdate, startUpdateChecks } from './update.js';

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
  login: () => callVault('login'),
  'open-main': () => callVault('open-main'),
  logout: signOutDialog,
  'merge-guest': mergeDialog,
  copy: () => writeClipboard(state.editCopy ? state.editCopy.body : ''),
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
};

const SETTING_CONTROLS = new Set(['tray', 'theme', 'locale', 'backup', 'update_mode']);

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

// Up and down move between rows: the windowed list holds only the rows on screen, so
// the next row may first have to be brought into view.
function keyPressed(event) {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  const row = event.target instanceof Element ? event.target.closest('.list button[data-id]') : null;
  if (!row) return;
  event.preventDefault();
  moveFocus(row.getAttribute('data-id'), event.key === 'ArrowDown' ? 1 : -1);
}

document.addEventListener('click', clicked);
document.addEventListener('change', changed);
document.addEventListener('input', typed);
document.addEventListener('compositionend', (event) => {
  if (event.target.id === 'search') searchTyped(event.target.value);
});
document.addEventListener('submit', submitted);
document.addEventListener('keydown', keyPressed);

let subscribedTo = null; // the bridge object whose vaultChanged we listen to
setChangeFetcher(() => refresh().catch(showError));

async function start() {
  try {
    state.snapshot = await snapshotAfter('snapshot');
    render();
    const vault = await connectBridge();
    if (subscribedTo !== vault) {
      vault.vaultChanged.connect(changeAnnounced);
      subscribedTo = vault;
    }
    if (quickMode) {
      const search = document.getElementById('search');
      if (search) search.focus();
    } else {
      startUpdateChecks();
    }
  } catch (error) {
    state.snapshot = null;
    showErrorPanel(errorText(error));
  }
}

window.addEventListener('beforeunload', (event) => {
  if (!state.dirty) return;
  event.preventDefault();
  event.returnValue = '';
});

window.addEventListener('online', () => {
  if (state.snapshot && state.snapshot.owner !== 'guest') scheduleSync();
});

if (quickMode) document.body.classList.add('quick');
start();
