// The page's one store (one per window). Views read `state`; a change goes through
// setState, which schedules one render for the next frame however many changes come
// before it. Nothing else renders.

export const quickMode = typeof location !== 'undefined' && new URLSearchParams(location.search).get('quick') === '1';

export const state = {
  ready: false, // the first overview and rows are here
  startError: null, // why the library could not be opened (the start's error panel)
  overview: null, // the core's header: owner, user, settings, status, warning, counts...
  view: 'library', // library | conflicts | trash | settings
  searchText: '',
  sortOrder: 'used', // used | edited | title
  list: null, // the window of rows the list holds (row_window.js)
  selectedId: null, // the entry open in the editor
  entry: null, // the open entry as the core last sent it
  original: null, // the entry a conflict copy conflicts with, for the comparison
  draft: null, // the editor's working copy ({base, title, body, tags, tagsText}), or null
  dirty: false, // the draft holds unsaved input
  saving: false,
  inputCount: 0, // editor inputs so far: tells whether the user typed during a save
  activeRow: null, // the list row the keyboard is on (the quick window's highlighted result)
  selection: new Set(), // ids ticked for export
  update: null, // where the update flow stands (update_state.js)
  settingsSent: {}, // settings changed in the panel whose answer is still on its way
};

let renderer = () => {};
let frame = null;
let waiting = []; // resolve functions of rendered() promises
const nextFrame =
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn) => setTimeout(fn, 16);

export function setRenderer(fn) {
  renderer = fn;
}

export function setState(patch) {
  Object.assign(state, patch);
  if (frame !== null) return;
  frame = nextFrame(() => {
    frame = null;
    const done = waiting;
    waiting = [];
    renderer(state);
    for (const resolve of done) resolve();
  });
}

// Resolves once the render that the changes so far scheduled has run (for moving the
// focus into what it drew).
export function rendered() {
  if (frame === null) return Promise.resolve();
  return new Promise((resolve) => waiting.push(resolve));
}

export function isSet(value) {
  return value !== null && value !== undefined;
}
