// The list's window of rows: what to ask the core for, and how answers join what is held.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_LIMIT,
  acceptRows,
  emptyWindow,
  indexOfId,
  invalidated,
  isCurrent,
  queryKey,
  rowAt,
  rowRequest,
  withQuery,
} from '../../../ui/row_window.js';

const KEY = queryKey('library', '', 'used');
const rows = (from, to) => Array.from({ length: to - from }, (_, i) => ({ id: 'r' + (from + i) }));
const answer = (total, from, to) => ({ total, offset: from, rows: rows(from, Math.min(to, total)) });
const ids = (w) => w.rows.map((r) => r.id);

// A window holding rows from..to of `total`, as the answer to its own question.
function holding(total, from, to, keep = 1000) {
  const w = emptyWindow(KEY);
  return acceptRows(w, { key: KEY, generation: w.generation, offset: from, limit: to - from }, answer(total, from, to), keep);
}

test('asks for what is on screen and a margin, and nothing it holds or has asked for', () => {
  const w = emptyWindow(KEY);
  assert.deepEqual(rowRequest(w, 0, 9, 20), { key: KEY, generation: 1, offset: 0, limit: 30 });
  const held = holding(10000, 100, 200);
  assert.equal(rowRequest(held, 120, 140, 20), null);
  // Past the held rows: the screen and its margin either side.
  assert.deepEqual(rowRequest(held, 190, 210, 20), { key: KEY, generation: 1, offset: 170, limit: 61 });
  // A jump far down asks there; one question never asks for more than the core answers.
  assert.deepEqual(rowRequest(held, 5000, 5010, 20), { key: KEY, generation: 1, offset: 4980, limit: 51 });
  assert.equal(rowRequest(held, 0, 5000, 20).limit, MAX_LIMIT);
  // A question in flight that covers the screen is not asked twice; one of an older
  // state of the library, or of another query, does not count.
  const asked = [{ key: KEY, generation: 1, offset: 4980, limit: 51 }];
  assert.equal(rowRequest(held, 5000, 5010, 20, asked), null);
  assert.notEqual(rowRequest(invalidated(held), 5000, 5010, 20, asked), null);
  assert.notEqual(rowRequest(withQuery(held, queryKey('library', 'x', 'used')), 5000, 5010, 20, asked), null);
  // The end of the list and an empty list ask for nothing more.
  const short = holding(5, 0, 5);
  assert.equal(rowRequest(short, 0, 30, 20), null);
  assert.equal(rowRequest(holding(0, 0, 0), 0, 30, 20), null);
});

test('a held window is asked again after a change, and shows its rows until the answer', () => {
  const held = holding(300, 0, 100);
  const changed = invalidated(held);
  assert.equal(isCurrent(held), true);
  assert.equal(isCurrent(changed), false);
  assert.deepEqual(ids(changed), ids(held));
  assert.deepEqual(rowRequest(changed, 0, 9, 20), { key: KEY, generation: 2, offset: 0, limit: 30 });
  assert.equal(withQuery(held, KEY), held);
});

test('answers join the rows held, or replace them after a jump or a change', () => {
  const held = holding(10000, 100, 200);
  const q = (w, from, to) => ({ key: w.key, generation: w.generation, offset: from, limit: to - from });
  // Scrolling down: adjacent and overlapping answers join.
  const down = acceptRows(held, q(held, 180, 260), answer(10000, 180, 260), 1000);
  assert.deepEqual([down.offset, down.rows.length, down.rows[0].id, down.rows[159].id], [100, 160, 'r100', 'r259']);
  const up = acceptRows(held, q(held, 50, 100), answer(10000, 50, 100), 1000);
  assert.deepEqual([up.offset, up.rows.length], [50, 150]);
  // A jump: the rows far away replace what was held.
  const jump = acceptRows(held, q(held, 5000, 5050), answer(10000, 5000, 5050), 1000);
  assert.deepEqual([jump.offset, ids(jump)[0], jump.rows.length], [5000, 'r5000', 50]);
  // After a change, even an adjacent answer replaces: the held rows are of the old library.
  const changed = invalidated(held);
  const fresh = acceptRows(changed, q(changed, 200, 250), { total: 9000, offset: 200, rows: rows(200, 250) }, 1000);
  assert.deepEqual([fresh.offset, fresh.rows.length, fresh.total, isCurrent(fresh)], [200, 50, 9000, true]);
});

test('the window keeps at most its bound, around where the list looks now', () => {
  let w = holding(10000, 0, 100, 150);
  for (let from = 100; from < 400; from += 100) {
    w = acceptRows(w, { key: KEY, generation: 1, offset: from, limit: 100 }, answer(10000, from, from + 100), 150);
    assert.ok(w.rows.length <= 150);
    assert.ok(rowAt(w, from + 99), `the answered rows are held (${from})`);
  }
  assert.equal(rowAt(w, 0), undefined);
  assert.equal(indexOfId(w, 'r350'), 350);
  assert.equal(indexOfId(w, 'r0'), -1);
});

test('an answer overtaken by a newer question is dropped', () => {
  const w = emptyWindow(KEY);
  const first = { key: KEY, generation: w.generation, offset: 0, limit: 30 };
  // The user typed on: the answer to the old search no longer counts.
  const typed = withQuery(w, queryKey('library', 'a', 'used'));
  assert.equal(acceptRows(typed, first, answer(50, 0, 30), 1000), null);
  // The library changed twice; the answer to the latest question came first.
  const once = invalidated(holding(50, 0, 30));
  const twice = invalidated(once);
  const late = { key: KEY, generation: once.generation, offset: 0, limit: 30 };
  const latest = { key: KEY, generation: twice.generation, offset: 0, limit: 30 };
  const held = acceptRows(twice, latest, { total: 2, offset: 0, rows: rows(0, 2) }, 1000);
  assert.equal(acceptRows(held, late, answer(50, 0, 30), 1000), null);
  // An answer of a state between the held one and the latest still shows, and is asked again.
  const between = acceptRows(twice, late, answer(40, 0, 30), 1000);
  assert.deepEqual([between.total, isCurrent(between)], [40, false]);
});
