// What the list shows: the entries of the current view that match the search, over a
// prepared per-entry index of lower-cased text. The index is rebuilt only for entries
// whose text changed since the last snapshot, and a longer search narrows the previous
// result instead of scanning the whole library again.
import { isSet, state } from './state.js';

let index = new Map(); // id → { title, body, tags, text }
let indexedFor = null; // the entries array the index was last brought up to date with
let last = null; // { entries, view, needle, result }

function sameTags(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((tag, i) => tag === b[i]);
}

function prepare(entries) {
  if (indexedFor === entries) return;
  const next = new Map();
  for (const e of entries) {
    const old = index.get(e.id);
    if (old && old.title === e.title && old.body === e.body && sameTags(old.tags, e.tags)) {
      next.set(e.id, old);
    } else {
      const tags = e.tags || [];
      next.set(e.id, {
        title: e.title,
        body: e.body,
        tags,
        text: [e.title, e.body].concat(tags).join('\n').toLowerCase(),
      });
    }
  }
  index = next;
  indexedFor = entries;
}

function inView(e, view) {
  if (isSet(e.purged_at)) return false;
  if (view === 'trash' ? !isSet(e.deleted_at) : isSet(e.deleted_at)) return false;
  return view !== 'conflicts' || isSet(e.conflict_of);
}

export function visibleEntries() {
  const entries = state.snapshot.entries;
  const view = state.view;
  const needle = state.searchText.toLowerCase();
  if (last && last.entries === entries && last.view === view && last.needle === needle) return last.result;
  prepare(entries);
  let result;
  if (last && last.entries === entries && last.view === view && needle.includes(last.needle)) {
    // Whatever holds the longer text also holds the shorter one.
    result = needle === last.needle ? last.result : last.result.filter((e) => index.get(e.id).text.includes(needle));
  } else {
    result = entries.filter((e) => inView(e, view) && (needle === '' || index.get(e.id).text.includes(needle)));
  }
  last = { entries, view, needle, result };
  return result;
}

export function conflictCount() {
  return state.snapshot.entries.filter((e) => isSet(e.conflict_of) && !isSet(e.deleted_at) && !isSet(e.purged_at)).length;
}
