// The update flow: check (at start, every six hours, on the button, after a policy change),
// download, then on the user's word back up and install. Where it stands, and which steps
// may follow, is the state machine of update_state.js; the settings view shows it.
import { html } from './vendor/lit-html/lit-html.js';
import { callUpdater, callVault } from './bridge.js';
import { askChoice, confirmDiscard, showError, showToast } from './dialogs.js';
import { isSet, setState, state } from './store.js';
import { errorText, tr } from './text.js';
import { applyUpdate, canUpdate, isDownloaded } from './update_state.js';

const UPDATE_INTERVAL_MS = 6 * 60 * 60 * 1000;
const UPDATE_CHECK_TIMEOUT_MS = 15000;
// The status line after a failed check says why, in both languages where the core said it.
function checkFailed(error) {
  const reason = (language) => html`<bdi>${error && typeof error[language] === 'string' ? error[language] : errorText(error)}</bdi>`;
  return [
    html`暂时无法检查更新：${reason('zh')}。可重试或打开下载页。`,
    html`Unable to check for updates: ${reason('en')}. Retry or open the downloads page.`,
  ];
}
const DOWNLOADED = ['更新已下载，等待你确认重启安装。', 'Update downloaded. Ready when you confirm installation.'];

// Takes the transition `event` of the update flow; false, and nothing changes, when it
// cannot be taken from where the flow stands.
function move(event, changes) {
  const next = applyUpdate(state.update, event, changes);
  if (next === null) return false;
  setState({ update: next });
  return true;
}

function setStatus(status) {
  setState({ update: Object.assign({}, state.update, { status }) });
}

// A handle holds a resource of the shell's updater until it is released. Nothing waits
// on a failed release: the handle is dropped either way.
function releaseUpdate(found) {
  if (!found) return Promise.resolve();
  return callUpdater('release', found.handle).catch(() => {});
}

// `force` is the button: it checks whatever the policy and however recent the last check.
export async function checkForUpdate(force) {
  if (!canUpdate(state.update, 'check') || !state.overview) return;
  if (!force && state.overview.settings.update_mode === 'manual') return;
  if (!force && Date.now() - state.update.lastCheck < UPDATE_INTERVAL_MS) return;
  move('check', { lastCheck: Date.now(), resume: state.update.state, status: ['正在检查更新…', 'Checking for updates…'] });
  try {
    const found = await callUpdater('check', UPDATE_CHECK_TIMEOUT_MS);
    if (found && state.update.pending && isDownloaded(state.update) && found.version === state.update.pending.version) {
      await releaseUpdate(found);
      move('stillDownloaded', { status: ['更新已下载，等待确认安装。', 'Update downloaded. Awaiting installation confirmation.'] });
      return;
    }
    const previous = state.update.pending;
    move('replace', { pending: found || null, resume: found ? 'available' : 'idle' });
    await releaseUpdate(previous);
    if (!found) {
      move('upToDate', { status: ['当前已是最新版本', 'You are up to date'] });
      return;
    }
    const release = found.document || {};
    const minimum = isSet(release.minimum_os) ? release.minimum_os : {};
    const answer = await callVault('update-compatible', minimum);
    if (answer.compatible === false) {
      move('incompatible', {
        pending: null,
        status: ['新版不支持当前系统，已保留当前版本。', 'The update requires a newer operating system. Your current version is retained.'],
      });
      await releaseUpdate(found);
      return;
    }
    const version = html`<bdi>${String(found.version)}</bdi>`;
    move('found', { status: [html`发现新版 ${version}`, html`Version ${version} is available`] });
    if (state.overview.settings.update_mode === 'download') await downloadUpdate();
  } catch (error) {
    move('checkFailed', { status: checkFailed(error) });
    if (force) showError(error);
  }
}

// Downloads and verifies the pending update's package; a failure goes to the caller, and
// the update stays pending, not downloaded.
async function downloadUpdate() {
  if (!canUpdate(state.update, 'download')) return;
  const pending = state.update.pending;
  const before = state.update.status;
  setStatus(['正在下载更新，完成后等待确认安装。', 'Downloading update. Installation requires confirmation.']);
  if (state.overview.update_supported === false) {
    setStatus(['当前安装方式需从下载页更新。', 'Update this installation from the downloads page.']);
    return;
  }
  move('download');
  try {
    await callUpdater('download', pending.handle);
  } catch (error) {
    // Nothing is downloading any more: the line goes back to what it said before.
    move('downloadFailed', { status: before });
    throw error;
  }
  move('downloadDone', { status: DOWNLOADED });
  showToast(tr(DOWNLOADED[0], DOWNLOADED[1]));
}

// The button under a pending update: downloads it first, then on a second press asks,
// makes the safety copies and installs.
export async function installUpdate() {
  if (!state.update.pending) return;
  if (!isDownloaded(state.update)) {
    await downloadUpdate();
    return;
  }
  if (!(await confirmDiscard())) return;
  const pending = state.update.pending;
  const notes = isSet(pending.body) && pending.body !== '' ? String(pending.body) : '';
  const text =
    notes ||
    tr(
      '请确认已完成当前工作。安装前会备份数据库和可阅读文本。',
      'Finish your current work. The database and readable content are backed up before installation.'
    );
  const choice = await askChoice(
    tr('备份后重启安装？', 'Back up and restart to install?'),
    html`<p class="update-notes" tabindex="0">${text}</p>`,
    [
      ['cancel', tr('稍后', 'Later')],
      ['install', tr('备份并安装', 'Back up and install')],
    ]
  );
  if (choice !== 'install') return;
  // A check that ran while the dialog was open may have replaced the update; a second
  // press while the copies are made must not install twice.
  if (state.update.pending !== pending || !move('install')) return;
  try {
    await callVault('before-update');
    await callUpdater('install', pending.handle);
    await callUpdater('restart');
  } finally {
    move('installEnded');
  }
}

let updateTimer = null;

// The main window checks at start and every six hours; a check that ran in between (the
// button, a policy change) makes the next tick skip.
export function startUpdateChecks() {
  checkForUpdate(false);
  if (updateTimer === null) updateTimer = setInterval(() => checkForUpdate(false), UPDATE_INTERVAL_MS);
}
