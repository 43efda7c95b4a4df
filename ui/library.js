// What the list shows: the entries of the current view that match the search, in the
// chosen order, over a prepared per-entry index of lower-cased text. The index is rebuilt
// only for entries whose text changed since the last snapshot, and a longer search narrows
// the previous (already ordered) result instead of scanning the whole library again.
import { isSet, quickMode, state } from './state.js';

let index = new Map(); // id → { title, body, tags, text }
let indexedFor = null; // the entries array the index was last brought up to date with
let last = null; // { entries, view, order, uses, needle, result }

const titleOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function text(value) {
  return typeof value === 'string' ? value : '';
}

// "Recently used": the latest of the last copy on this device and the creation, so a new
// prompt starts at the top too. Timestamps are RFC 3339 UTC texts of one length: they
// compare as text. Ties keep the snapshot's order (the sort is stable).
function sortEntries(entries, order, uses) {
  if (order === 'title') {
    return entries.slice().sort((a, b) => {
      const x = text(a.title);
      const y = text(b.title);
      if ((x === '') !== (y === '')) return x === '' ? 1 : -1; // untitled last
      return titleOrder.compare(x, y);
    });
  }
  const key =
    order === 'edited'
      ? (e) => text(e.updated_at)
      : (e) => {
          const use = uses[e.id];
          const used = use ? text(use.last_used_at) : '';
          const created = text(e.created_at);
          return used > created ? used : created;
        };
  const keys = new Map(entries.map((e) => [e.id, key(e)]));
  return entries.slice().sort((a, b) => {
    const x = keys.get(a.id);
    const y = keys.get(b.id);
    return x === y ? 0 : x > y ? -1 : 1;
  });
}

// The quick window always shows the most recently used first.
export function listOrder() {
  return quickMode ? 'used' : state.sortOrder;
}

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
  const order = listOrder();
  const uses = state.uses;
  const needle = state.searchText.toLowerCase();
  const same = last && last.entries === entries && last.view === view && last.order === order && last.uses === uses;
  if (same && last.needle === needle) return last.result;
  prepare(entries);
  let result;
  if (same && needle.includes(last.needle)) {
    // Whatever holds the longer text also holds the shorter one.
    result = last.result.filter((e) => index.get(e.id).text.includes(needle));
  } else {
    const found = entries.filter((e) => inView(e, view) && (needle === '' || index.get(e.id).text.includes(needle)));
    result = sortEntries(found, order, uses);
  }
  last = { entries, view, order, uses, needle, result };
  return result;
}

export function conflictCount() {
  return state.snapshot.entries.filter((e) => isSet(e.conflict_of) && !isSet(e.deleted_at) && !isSet(e.purged_at)).length;
}
