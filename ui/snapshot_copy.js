// The page's copy of the core's snapshot. The bridge remembers what this window last
// received and answers each snapshot-producing action with only what changed since: the
// changed entries, the ids gone, where new ones sit, and the top-level members. Unchanged
// entries keep their objects, so whatever the page prepared for them (the search index)
// stays valid. An answer overtaken by a newer one is dropped; one that does not follow
// the copy (a step was missed) makes the page ask for the whole snapshot.
import { callVaultUpdate } from './bridge.js';
import { state } from './state.js';

// A name for this page's copy at the bridge, new with every load.
const windowName = 'page-' + Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('');
let seq = 0; // the number of the copy the page holds (0: none)

function applyUpdate(update, current) {
  if (update.base === 0) return Object.assign({}, update.members, { entries: update.entries });
  const changed = new Map(update.entries.map((e) => [e.id, e]));
  let entries;
  if (update.order) {
    const old = new Map(current.entries.map((e) => [e.id, e]));
    entries = update.order.map((id) => changed.get(id) || old.get(id));
  } else {
    const removed = new Set(update.removed);
    entries = [];
    for (const e of current.entries) if (!removed.has(e.id)) entries.push(changed.get(e.id) || e);
    for (const [at, id] of update.inserted) entries.splice(at, 0, changed.get(id));
  }
  return Object.assign({}, update.members, { entries });
}

function accept(update) {
  if (update.seq <= seq) return false; // overtaken by a newer answer
  if (update.base !== 0 && update.base !== seq) return null; // a step is missing
  state.snapshot = applyUpdate(update, state.snapshot);
  seq = update.seq;
  return true;
}

// Runs `action` (one whose result is the snapshot); answers the page's copy after it.
export async function snapshotAfter(action, payload) {
  const accepted = accept(await callVaultUpdate(windowName, seq, action, payload));
  if (accepted === null) accept(await callVaultUpdate(windowName, 0, 'snapshot', null));
  return state.snapshot;
}
