// The transport to the core: the desktop program provides qt.webChannelTransport; the
// page harness serves the same channel over a WebSocket on the page's own origin. Every
// answer is {"ok": value} or {"error": {"code", "zh", "en"}}: the failure's code and its
// text in both languages.
import { tr } from './text.js';

let bridge = null; // promise of the published `vault` object
let updater = null; // the shell's updater, published beside the vault
let hotkey = null; // the shell's global key of the quick window (absent outside the program)
let announcer = null; // the shell's voice to a screen reader (absent outside the program)
let rules = null; // the core's rules that the page applies as the user types (see coreRules)
// This page's name at the core: a change it announces names the window that caused it.
export const windowName = (new URLSearchParams(location.search).get('quick') === '1' ? 'quick-' : 'main-') +
  Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join('');
const unanswered = new Set(); // reject functions of calls still waiting

export function connectBridge() {
  if (bridge) return bridge;
  bridge = new Promise((resolve, reject) => {
    if (typeof QWebChannel !== 'function') {
      reject(new Error('QWebChannel is not available'));
      return;
    }
    const published = (channel) => {
      if (channel.objects.vault) {
        updater = channel.objects.updater || null;
        hotkey = channel.objects.hotkey || null;
        announcer = channel.objects.announcer || null;
        rules = JSON.parse(channel.objects.vault.rules);
        resolve(channel.objects.vault);
      } else {
        reject(new Error('the bridge object "vault" is not published'));
      }
    };
    if (window.qt && window.qt.webChannelTransport) {
      new QWebChannel(window.qt.webChannelTransport, published);
      return;
    }
    const socket = new WebSocket('ws://' + location.host + '/bridge');
    let opened = false;
    socket.addEventListener('open', () => {
      opened = true;
      new QWebChannel(socket, published);
    });
    socket.addEventListener('close', () => {
      bridge = null;
      const lost = new Error(tr('与资料库的连接已断开', 'The connection to the library was lost'));
      if (!opened) reject(lost);
      for (const rejectCall of unanswered) rejectCall(lost);
      unanswered.clear();
    });
  });
  bridge.catch(() => {
    bridge = null;
  });
  return bridge;
}

function openEnvelope(answer, resolve, reject) {
  let envelope;
  try {
    envelope = JSON.parse(answer);
  } catch (error) {
    reject(error);
    return;
  }
  if (Object.prototype.hasOwnProperty.call(envelope, 'error')) reject(envelope.error);
  else resolve(envelope.ok);
}

// Calls `method` of a published object with `args` and a callback for the answer.
function call(target, method, args) {
  return new Promise((resolve, reject) => {
    unanswered.add(reject);
    target[method](...args, (answer) => {
      unanswered.delete(reject);
      openEnvelope(answer, resolve, reject);
    });
  });
}

// Runs the core's `action` for this window. Actions that change the library answer what
// they changed ({"changes": {all, ids, state}}) rather than the library itself.
export function callVault(action, payload) {
  const text = JSON.stringify(payload === undefined ? null : payload);
  return connectBridge().then((vault) => call(vault, 'call', [windowName, action, text]));
}

// One operation of the shell's updater: check, download, install, release or restart.
export function callUpdater(method, ...args) {
  return connectBridge().then(() => {
    if (!updater || typeof updater[method] !== 'function') {
      throw new Error('the bridge object "updater" is not published');
    }
    return call(updater, method, args);
  });
}

// The running program's version, or '' where the shell publishes no updater.
export function appVersion() {
  return updater && typeof updater.version === 'string' ? updater.version : '';
}

// How the global key works here ({way, key, problem, trigger}, see the shell's
// GlobalHotkey), or null where the shell publishes none.
export function hotkeyState() {
  if (!hotkey) return null;
  try {
    return JSON.parse(hotkey.state);
  } catch (ignored) {
    return null;
  }
}

// Says `text` to a screen reader through the shell, whose engine sends no event for a live
// region's change; where no shell listens, the page's live region alone carries it.
export function announce(text) {
  if (announcer && text) announcer.announce(text);
}

// Calls `changed` whenever the global key's state changes; once per connection.
let hotkeyWatched = null;
export function watchHotkey(changed) {
  if (!hotkey || hotkeyWatched === hotkey) return;
  hotkeyWatched = hotkey;
  hotkey.stateChanged.connect(changed);
}

// Calls `changed` with every change the core announces ({n, window, all, ids, state});
// once per connection.
let changesWatched = null;
export async function watchChanges(changed) {
  const vault = await connectBridge();
  if (changesWatched === vault) return;
  changesWatched = vault;
  vault.vaultChanged.connect((text) => {
    let change;
    try {
      change = JSON.parse(text);
    } catch (ignored) {
      change = { all: true, ids: [], state: true, window: '' };
    }
    changed(change);
  });
}

// The core's preview of restoring `payload` (a restore.json, or one part of one).
export function previewRestore(payload) {
  return connectBridge().then((vault) => call(vault, 'restorePreview', [JSON.stringify(payload)]));
}

// The core's rules the page applies itself, as the bridge handed them over when it
// connected: {"tag_separators": [...], "limits": {"title", "body", "tags", "tag"}}, the
// characters between tags typed as one text and the record's limits.
export function coreRules() {
  return rules;
}
