// The rows the list holds: one run of consecutive rows of one query (view, search text,
// order), at an offset of the whole result, with the result's total. The page asks the
// core for the rows around what is on screen and keeps only those; the functions here
// decide what to ask for and how an answer joins what is held. No DOM here.
//
// A window: { key, generation, dataGeneration, total, offset, rows }. `generation` moves
// on whenever the query changes or the library changed; the rows held belong to
// `dataGeneration`, and keep showing (no flicker) until the answer of the newer one comes.

export const MAX_LIMIT = 500; // the most rows one question may ask for

export function queryKey(view, query, order) {
  return JSON.stringify([view, query, order]);
}

export function emptyWindow(key) {
  return { key, generation: 1, dataGeneration: 0, total: null, offset: 0, rows: [] };
}

// The window asked for `key` from now on; the same window when the query is unchanged.
export function withQuery(w, key) {
  return w.key === key ? w : Object.assign({}, w, { key, generation: w.generation + 1 });
}

// The library changed: what is held shows until it is asked again.
export function invalidated(w) {
  return Object.assign({}, w, { generation: w.generation + 1 });
}

// The rows held answer the query of now, as the library is now.
export function isCurrent(w) {
  return w.dataGeneration === w.generation;
}

function covers(offset, count, total, first, last) {
  return offset <= first && (offset + count > last || (total !== null && offset + count >= total));
}

// The question to ask for rows `first`..`last` (indexes of the whole result, inclusive)
// with `margin` rows either side, or null when the window holds them or a question in
// flight (`asked`) will bring them.
export function rowRequest(w, first, last, margin, asked = []) {
  let from = Math.max(0, first);
  let to = Math.max(from, last);
  if (w.total !== null && isCurrent(w)) {
    if (w.total === 0) return null;
    to = Math.min(to, w.total - 1);
    from = Math.min(from, to);
  }
  if (isCurrent(w) && covers(w.offset, w.rows.length, w.total, from, to)) return null;
  const inFlight = asked.some(
    (r) => r.key === w.key && r.generation === w.generation && covers(r.offset, r.limit, null, from, to)
  );
  if (inFlight) return null;
  const offset = Math.max(0, from - margin);
  const limit = Math.min(MAX_LIMIT, to + margin + 1 - offset);
  return { key: w.key, generation: w.generation, offset, limit };
}

// The window after the answer to `request` ({total, offset, rows}), holding at most `keep`
// rows; null when the answer is overtaken: its query is no longer the one asked, or the
// rows of a newer state of the library are held already.
export function acceptRows(w, request, answer, keep) {
  if (request.key !== w.key || request.generation < w.dataGeneration) return null;
  const offset = typeof answer.offset === 'number' ? answer.offset : request.offset;
  const fresh = answer.rows;
  const heldEnd = w.offset + w.rows.length;
  let start = offset;
  let rows = fresh;
  const joins = request.generation === w.dataGeneration && w.rows.length > 0 && offset <= heldEnd && w.offset <= offset + fresh.length;
  if (joins) {
    start = Math.min(w.offset, offset);
    const end = Math.max(heldEnd, offset + fresh.length);
    rows = new Array(end - start);
    for (let i = 0; i < w.rows.length; i++) rows[w.offset - start + i] = w.rows[i];
    for (let i = 0; i < fresh.length; i++) rows[offset - start + i] = fresh[i];
  }
  if (rows.length > keep) {
    // Keep the rows around the answer: it is where the list looks now.
    const centre = offset + Math.floor(fresh.length / 2);
    const from = Math.max(start, Math.min(centre - Math.floor(keep / 2), start + rows.length - keep));
    rows = rows.slice(from - start, from - start + keep);
    start = from;
  }
  return {
    key: w.key,
    generation: w.generation,
    dataGeneration: request.generation,
    total: answer.total,
    offset: start,
    rows,
  };
}

// The row at `index` of the whole result, when held.
export function rowAt(w, index) {
  return w && index >= w.offset && index < w.offset + w.rows.length ? w.rows[index - w.offset] : undefined;
}

// The index in the whole result of the held row of `id`, or -1.
export function indexOfId(w, id) {
  if (!w || id === null) return -1;
  const i = w.rows.findIndex((r) => r.id === id);
  return i < 0 ? -1 : w.offset + i;
}
