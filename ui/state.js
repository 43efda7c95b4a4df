// The page's one state object (one per window). Views read it; actions change it and then
// ask for a render.

export const quickMode = new URLSearchParams(location.search).get('quick') === '1';

export const state = {
  snapshot: null, // the core's latest snapshot
  view: 'library', // library | conflicts | trash | settings
  searchText: '',
  selectedId: null, // the entry open in the editor
  activeRow: null, // the list row the keyboard is on (the quick window's highlighted result)
  uses: {}, // id → { count, last_used_at }: copies made on this device (never synced)
  sortOrder: 'used', // used | edited | title
  selection: new Set(), // ids ticked for export
  editCopy: null, // the editor's working copy
  dirty: false, // the working copy holds unsaved input
  tagsText: '', // the tag field as typed, shown while the input is unsaved
  saving: false,
  inputCount: 0, // editor inputs so far: tells whether the user typed during a save
  lastInput: null, // the working copy as the latest input left it
};

export function isSet(value) {
  return value !== null && value !== undefined;
}

export function findEntry(id) {
  const snapshot = state.snapshot;
  return snapshot ? snapshot.entries.find((e) => e.id === id) : undefined;
}

export function deepCopy(value) {
  return JSON.parse(JSON.stringify(value));
}

export function pendingCount() {
  return state.snapshot.entries.filter((e) => e.operation_id).length;
}

export function userEmail() {
  const user = state.snapshot && state.snapshot.user;
  return user && isSet(user.email) && user.email !== '' ? String(user.email) : '';
}
