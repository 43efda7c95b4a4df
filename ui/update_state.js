// Where the update flow stands; the settings view shows it, update.js moves it on.
export const update = {
  pending: null, // the update found by the last check (a handle of the shell's updater)
  downloaded: false, // its package is downloaded and verified
  status: null, // [Chinese, English]: the line follows a change of language
  lastCheck: 0,
  checking: false,
  downloading: false,
  installing: false,
};
