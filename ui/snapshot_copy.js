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

// Changes are numbered as the bridge announces them (vaultChanged). Every update says
// which it covers, so the copy knows which announcements it need not fetch.
let covered = 0; // every change up to this number is in the copy
const coveredAlso = new Set(); // changes above `covered` that are in it too
let inFlight = 0; // snapshot calls of this page not yet answered
const unsettled = new Set(); // announcements that came while calls were in flight
let fetchChanges = () => {}; // brings the copy up to date (set by the page)

const isCovered = (change) => change <= covered || coveredAlso.has(change);

function accept(update) {
  if (update.seq <= seq) return false; // overtaken by a newer answer
  if (update.base !== 0 && update.base !== seq) return null; // a step is missing
  state.snapshot = applyUpdate(update, state.snapshot);
  seq = update.seq;
  covered = Math.max(covered, update.covers);
  for (const change of update.own) if (change > covered) coveredAlso.add(change);
  for (const change of coveredAlso) if (change <= covered) coveredAlso.delete(change);
  return true;
}

// Runs `action` (one whose result is the snapshot); answers the page's copy after it.
export async function snapshotAfter(action, payload) {
  inFlight += 1;
  try {
    const accepted = accept(await callVaultUpdate(windowName, seq, action, payload));
    if (accepted === null) accept(await callVaultUpdate(windowName, 0, 'snapshot', null));
  } finally {
    inFlight -= 1;
    if (inFlight === 0 && unsettled.size > 0) {
      const missing = Array.from(unsettled).some((change) => !isCovered(change));
      unsettled.clear();
      if (missing) fetchChanges();
    }
  }
  return state.snapshot;
}

export function setChangeFetcher(fetch) {
  fetchChanges = fetch;
}

// A change was announced: fetched only if no answer has brought it or may still bring it
// (the page's own change reaches it with the answer to its own action).
export function changeAnnounced(change) {
  if (typeof change === 'number' && isCovered(change)) return;
  if (inFlight > 0 && typeof change === 'number') unsettled.add(change);
  else fetchChanges();
}
