// A line diff of two texts, as rows of a side-by-side view: lines the texts share, lines
// only the left has (removed), lines only the right has (added), and a removed and an added
// line that take each other's place (changed). The longest common subsequence of the lines
// that differ after the shared first and last lines; past MAX_CELLS of that table (bodies
// of thousands of lines, all of them different) the middle counts as one change.
const MAX_CELLS = 4000000;

function lines(text) {
  return typeof text === 'string' && text !== '' ? text.split('\n') : [];
}

// Operations turning a into b: ['same', i, j] | ['removed', i] | ['added', j].
function operations(a, b) {
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const ops = [];
  for (let k = 0; k < start; k++) ops.push(['same', k, k]);
  const n = endA - start;
  const m = endB - start;
  if (n > 0 && m > 0 && n * m <= MAX_CELLS) {
    // lcs[i * (m + 1) + j]: the common subsequence's length of a[start+i..] and b[start+j..].
    const lcs = new Uint32Array((n + 1) * (m + 1));
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        lcs[i * (m + 1) + j] =
          a[start + i] === b[start + j]
            ? lcs[(i + 1) * (m + 1) + j + 1] + 1
            : Math.max(lcs[(i + 1) * (m + 1) + j], lcs[i * (m + 1) + j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < n && j < m) {
      if (a[start + i] === b[start + j]) {
        ops.push(['same', start + i++, start + j++]);
      } else if (lcs[(i + 1) * (m + 1) + j] >= lcs[i * (m + 1) + j + 1]) {
        ops.push(['removed', start + i++]);
      } else {
        ops.push(['added', start + j++]);
      }
    }
    while (i < n) ops.push(['removed', start + i++]);
    while (j < m) ops.push(['added', start + j++]);
  } else {
    for (let i = start; i < endA; i++) ops.push(['removed', i]);
    for (let j = start; j < endB; j++) ops.push(['added', j]);
  }
  for (let k = 0; endA + k < a.length; k++) ops.push(['same', endA + k, endB + k]);
  return ops;
}

/**
 * The rows of a side-by-side view of `left` and `right`: {kind, left, right}, kind one of
 * 'same', 'changed', 'removed' (right null), 'added' (left null). A run of removed lines
 * and the run of added lines after it pair up, row by row, as changed lines.
 */
export function lineDiff(left, right) {
  const a = lines(left);
  const b = lines(right);
  const rows = [];
  const ops = operations(a, b);
  for (let k = 0; k < ops.length; ) {
    if (ops[k][0] === 'same') {
      rows.push({ kind: 'same', left: a[ops[k][1]], right: b[ops[k][2]] });
      k++;
      continue;
    }
    const removed = [];
    const added = [];
    while (k < ops.length && ops[k][0] === 'removed') removed.push(a[ops[k++][1]]);
    while (k < ops.length && ops[k][0] === 'added') added.push(b[ops[k++][1]]);
    for (let r = 0; r < Math.max(removed.length, added.length); r++) {
      const l = r < removed.length ? removed[r] : null;
      const g = r < added.length ? added[r] : null;
      rows.push({ kind: l === null ? 'added' : g === null ? 'removed' : 'changed', left: l, right: g });
    }
  }
  return rows;
}
