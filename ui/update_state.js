// Where the update flow stands, as one small state machine: update.js moves it on through
// the named transitions below, the settings view shows it. Beside the state it keeps the
// update found (`pending`, a handle of the shell's updater) and the status line, a
// [Chinese, English] pair so that the line follows a change of language.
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
  checkFailed: [['checking', 'available'], () => (update.state === 'checking' ? update.resume : 'available')],
  download: [['available'], 'downloading'],
  downloadFailed: [['downloading'], 'available'],
  downloadDone: [['downloading'], 'downloaded'],
  install: [['downloaded'], 'installing'],
  installEnded: [['installing'], 'downloaded'],
};

export const update = {
  state: 'idle',
  resume: 'idle',
  pending: null,
  status: null,
  lastCheck: 0,
  // The known update's package is ready (also while a check runs that has not replaced it).
  get downloaded() {
    return this.state === 'downloaded' || this.state === 'installing' || (this.state === 'checking' && this.resume === 'downloaded');
  },
};

export function can(event) {
  return TRANSITIONS[event][0].includes(update.state);
}

// Takes the transition `event` with `changes` to the other fields; answers false, and
// changes nothing, when the current state has no such transition.
export function move(event, changes = {}) {
  if (!can(event)) return false;
  const to = TRANSITIONS[event][1];
  Object.assign(update, changes);
  update.state = typeof to === 'function' ? to() : to;
  return true;
}
