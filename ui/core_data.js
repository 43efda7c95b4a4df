// What the core sent, and the one module that stores it: the overview (header, counts,
// settings, status), the window of rows the list shows, the open entry and the entry a
// conflict copy conflicts with. Everything else asks here; nothing else assigns these.
// An answer overtaken by a newer question is dropped.
import { callVault, windowName } from './bridge.js';
import { acceptRows, emptyWindow, invalidated, isCurrent, queryKey, rowAt, rowRequest, withQuery } from './row_window.js';
import { quickMode, rendered, setState, state } from './store.js';

const MARGIN = 40; // rows asked for beyond those on screen, either side
const KEEP = 400; // the most rows held

let asked = []; // row questions in flight
let lastWanted = [0, 30]; // the rows the list last wanted (first, last), asked for again on a change
let entryAsked = 0; // the number of the latest question about the open entry
let overviewAsked = 0;
let overviewWatcher = () => {};

// The quick window always shows the most recently used first.
export function listOrder() {
  return quickMode ? 'used' : state.sortOrder;
}

function currentKey() {
  return queryKey(state.view, state.searchText, listOrder());
}

function rowsQuestion(key, extra) {
  const [view, query, order] = JSON.parse(key);
  return Object.assign({ view, query, order }, extra);
}

// `watch(before, after)` sees every overview the core sends.
export function watchOverview(watch) {
  overviewWatcher = watch;
}

export async function loadOverview() {
  const asking = ++overviewAsked;
  const overview = await callVault('overview');
  if (asking !== overviewAsked) return;
  const before = state.overview;
  setState({ overview });
  overviewWatcher(before, overview);
}

// ---- the list's rows ---------------------------------------------------------------------

// Asks for rows `first`..`last` of the list's current query (and a margin around them)
// unless they are held or on their way; resolves once the answer is in.
export function wantRows(first, last) {
  lastWanted = [first, last];
  const key = currentKey();
  const w = state.list ? withQuery(state.list, key) : emptyWindow(key);
  if (w !== state.list) setState({ list: w });
  const request = rowRequest(w, first, last, MARGIN, asked);
  return request ? askRows(request) : Promise.resolve();
}

async function askRows(request) {
  asked.push(request);
  try {
    const answer = await callVault('rows', rowsQuestion(request.key, { offset: request.offset, limit: request.limit }));
    const next = acceptRows(state.list, request, answer, KEEP);
    if (next) setState({ list: next });
  } finally {
    asked = asked.filter((r) => r !== request);
  }
}

// The list holds the rows of its current query, as the library is now, and asks for
// nothing more: resolves once it does (or after a while, whatever it holds), or at once
// where no list is shown.
export async function rowsSettled() {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    await rendered();
    // The settings show no list: nothing asks for rows there.
    if (state.view === 'settings' && !quickMode) return;
    const w = state.list;
    if (asked.length === 0 && w && w.key === currentKey() && isCurrent(w)) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// The row at `index` of the list, asked for first when it is not held; undefined when
// the list is shorter.
export async function rowAtIndex(index) {
  wantRows(index, index);
  await rowsSettled();
  return rowAt(state.list, index);
}

// Where the entry `id` sits in the list's current query (its index), or -1.
export async function positionOf(id) {
  const answer = await callVault('rows', rowsQuestion(currentKey(), { offset: 0, limit: 1, find: id }));
  return typeof answer.position === 'number' ? answer.position : -1;
}

// The rows held are asked again (the order of "recently used" may have changed elsewhere):
// those on screen at once, not a frame later when the list paints. Resolves once they are in.
export function reloadRows() {
  if (!state.list) return Promise.resolve();
  setState({ list: invalidated(state.list) });
  return askShownRows();
}

// The rows on screen, for the list's query of now (the search text or the order has just
// changed), asked for at once; the list asks for what else it shows when it paints.
export function askShownRows() {
  // The settings show no list.
  if (state.view === 'settings' && !quickMode) return Promise.resolve();
  return wantRows(lastWanted[0], lastWanted[1]);
}

// ---- the open entry ------------------------------------------------------------------------

// The entry as the core holds it now, for a copy of its body; not kept.
export function fetchEntry(id) {
  return callVault('entry', { id });
}

// The entry `id` (or `known`, when the core has sent it already) and, for a conflict copy,
// its original; null when overtaken.
async function askEntry(id, known) {
  const asking = ++entryAsked;
  const entry = known !== undefined ? known : await callVault('entry', { id });
  const original = entry && entry.conflict_of ? await callVault('entry', { id: entry.conflict_of }) : null;
  return asking === entryAsked ? { entry, original } : null;
}

async function loadEntry(id) {
  const answer = await askEntry(id);
  if (!answer || state.selectedId !== id) return;
  const { entry, original } = answer;
  // Gone elsewhere: the editor closes, unless it holds unsaved input.
  if (entry === null && !state.dirty) closeEditor();
  else setState({ entry, original });
}

// Opens `id` in the editor (the caller has settled what becomes of unsaved input);
// resolves once its entry is there.
export async function openEntry(id) {
  entryAsked += 1;
  setState({ selectedId: id, entry: null, original: null, draft: null, dirty: false });
  await loadEntry(id);
}

// After a save: the editor shows the entry `id` as saved (`saved`, as the save's answer
// brought it, else asked for); `typed` (a draft of input made while the save was under
// way) stays, unsaved, over it.
export async function showSaved(id, typed, saved) {
  const answer = await askEntry(id, saved);
  if (!answer) return;
  const { entry, original } = answer;
  const keep = typed && entry ? Object.assign({}, typed, { base: entry }) : null;
  setState({ selectedId: id, entry, original, draft: keep, dirty: keep !== null });
}

// The editor shows nothing: every way of closing it comes here.
export function closeEditor() {
  entryAsked += 1;
  setState({ selectedId: null, entry: null, original: null, draft: null, dirty: false });
}

// ---- changes -------------------------------------------------------------------------------

let queued = null; // changes the next refresh covers
let running = null; // the refresh under way
let ownCalls = 0; // this window's changing calls not yet answered
let missed = null; // this window's changes announced while its calls were under way
// This window's own changes reach it twice: with the answer, and announced to every window.
// Whichever comes second is not asked about again.
let answeredFirst = 0; // answers with changes whose announcement has not come yet
let announcedFirst = 0; // announcements that came before their answer

// `shown` names the entry that the change's own answer brought to the editor: it is not
// asked for again, unless a change merged with it touched it too.
function merged(a, b) {
  if (!a) return { all: !!b.all, ids: Array.from(b.ids || []), state: !!b.state, shown: b.shown };
  return {
    all: a.all || !!b.all,
    ids: a.ids.concat(b.ids || []),
    state: a.state || !!b.state,
    shown: a.shown === b.shown ? a.shown : undefined,
  };
}

async function refreshOnce(changes) {
  // The rows first: the core answers one question at a time, and the list is what changed.
  const work = changes.all || changes.ids.length > 0 ? [reloadRows()] : [];
  work.push(loadOverview());
  const affects = (id) => id !== null && id !== undefined && (changes.all || changes.ids.includes(id));
  const open = state.selectedId;
  if (open !== null && open !== changes.shown && (affects(open) || (state.entry && affects(state.entry.conflict_of)))) {
    work.push(loadEntry(state.selectedId));
  }
  await Promise.all(work);
  await rowsSettled();
}

// Brings what this window shows up to date after `changes` ({all, ids, state}); one
// refresh at a time, the changes that come meanwhile covered by one more.
export function refresh(changes = { all: true, ids: [], state: true }) {
  queued = merged(queued, changes);
  if (!running) {
    running = (async () => {
      try {
        while (queued) {
          const next = queued;
          queued = null;
          await refreshOnce(next);
        }
      } finally {
        running = null;
      }
    })();
  }
  return running;
}

// Runs an action that may change the library; what it changed is shown before this
// resolves with its answer. `answered(answer)`, when given, runs as soon as the answer is
// in, beside the refresh of what the window shows; the entry it shows in the editor (see
// showSaved) is not asked for again.
export async function change(action, payload, answered) {
  ownCalls += 1;
  let answer;
  try {
    answer = await callVault(action, payload);
  } finally {
    ownCalls -= 1;
  }
  const changes = answer && answer.changes ? answer.changes : null;
  if (changes && (changes.all || changes.state || (changes.ids || []).length > 0)) {
    if (announcedFirst > 0) announcedFirst -= 1;
    else answeredFirst += 1;
  }
  if (changes && ownCalls === 0) missed = null;
  if (answered) answered(answer);
  if (changes) await refresh(answered && answer.entry !== undefined ? Object.assign({}, changes, { shown: answer.id }) : changes);
  return answer;
}

// A change the core announced. This window's own changes reach it with their answers;
// one announced while an answer is still on its way waits for that answer.
export function changeAnnounced(change) {
  if (change.window === windowName && answeredFirst > 0) {
    answeredFirst -= 1;
    return Promise.resolve();
  }
  if (change.window === windowName && ownCalls > 0) {
    announcedFirst += 1;
    missed = merged(missed, change);
    const check = () => {
      if (ownCalls > 0) {
        setTimeout(check, 50);
      } else if (missed) {
        const late = missed;
        missed = null;
        refresh(late).catch(() => {});
      }
    };
    setTimeout(check, 50);
    return Promise.resolve();
  }
  return refresh(change);
}
