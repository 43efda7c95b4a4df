// Where the update flow stands, as one small state machine: update.js moves it on through
// the named transitions below, the settings view shows it. Beside the state it keeps the
// update found (`pending`, a handle of the shell's updater) and the status line, a
// [Chinese, English] pair so that the line follows a change of language. No DOM here.
//
//   idle         no update is known: none checked for yet, none found, or none usable
//   checking     a check runs; `resume` is where a failed check returns to
//   available    an update is known; its package is not downloaded
//   downloading  its package downloads and its signature is checked
//   downloaded   its package is ready; installing waits for the user's word
//   installing   the safety copies are made and the installer runs
const TRANSITIONS = {
  check: [['idle', 'available', 'downloaded'], 'checking'],
  // The check answered with another update than the one known (or none): the known one is
  // let go, and a failure from here on leaves the new one, not downloaded.
  replace: [['checking'], 'checking'],
  upToDate: [['checking'], 'idle'],
  incompatible: [['checking'], 'idle'],
  found: [['checking'], 'available'],
  stillDownloaded: [['checking'], 'downloaded'],
  // Also after the download that a check started has failed.
  checkFailed: [['checking', 'available'], (u) => (u.state === 'checking' ? u.resume : 'available')],
  download: [['available'], 'downloading'],
  downloadFailed: [['downloading'], 'available'],
  downloadDone: [['downloading'], 'downloaded'],
  install: [['downloaded'], 'installing'],
  installEnded: [['installing'], 'downloaded'],
};

export const initialUpdate = Object.freeze({ state: 'idle', resume: 'idle', pending: null, status: null, lastCheck: 0 });

export function canUpdate(u, event) {
  return TRANSITIONS[event][0].includes(u.state);
}

// The flow after the transition `event`, with `changes` to the other fields; null when
// the current state has no such transition.
export function applyUpdate(u, event, changes = {}) {
  if (!canUpdate(u, event)) return null;
  const to = TRANSITIONS[event][1];
  const next = Object.assign({}, u, changes);
  next.state = typeof to === 'function' ? to(next) : to;
  return next;
}

// The known update's package is ready (also while a check runs that has not replaced it).
export function isDownloaded(u) {
  return u.state === 'downloaded' || u.state === 'installing' || (u.state === 'checking' && u.resume === 'downloaded');
}
