// Where the windowed list's rows sit, from the scroll position and the total alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_HEIGHT, renderedIndexes, rowOffset, scrollRange, scrollToReveal, visibleRange } from '../../../ui/list_geometry.js';

test('the rows on screen, at the edges of rows and of the list', () => {
  const cases = [
    // [scrollTop, viewport, count, expected]
    [0, 400, 1000, { startIndex: 0, endIndex: 3 }], // 400 / 100: rows 0..3 exactly
    [50, 400, 1000, { startIndex: 0, endIndex: 4 }], // half rows at both ends
    [100, 400, 1000, { startIndex: 1, endIndex: 4 }],
    [99950, 400, 1000, { startIndex: 999, endIndex: 999 }], // scrolled past the end
    [0, 400, 2, { startIndex: 0, endIndex: 1 }], // fewer rows than a screen
    [0, 0, 1000, { startIndex: 0, endIndex: 0 }], // not laid out yet
    [-30, 400, 1000, { startIndex: 0, endIndex: 3 }], // overscrolled above the top
    [5e6, 400, 100000, { startIndex: 50000, endIndex: 50003 }],
    [0, 400, 0, null],
  ];
  for (const [top, viewport, count, want] of cases) {
    assert.deepEqual(visibleRange(top, viewport, 100, count), want, `${top} ${viewport} ${count}`);
  }
});

test('rendered rows: the screen and its overscan inside the list, plus the rows kept for the focus', () => {
  assert.deepEqual(renderedIndexes({ startIndex: 1, endIndex: 3 }, 2, 5), [0, 1, 2, 3, 4]);
  assert.deepEqual(renderedIndexes({ startIndex: 10, endIndex: 11 }, 1, 100, [50, -1, 10, 2]), [2, 9, 10, 11, 12, 50]);
  // A kept row the list no longer reaches (it shrank) is not rendered.
  assert.deepEqual(renderedIndexes({ startIndex: 0, endIndex: 1 }, 0, 3, [7]), [0, 1]);
  assert.deepEqual(renderedIndexes(null, 6, 0, [0]), []);
});

test('revealing a row scrolls the least that shows it whole', () => {
  const cases = [
    // [index, scrollTop, expected]
    [5, 300, null], // in view
    [2, 300, 200], // above: its top at the top
    [3, 300, null], // the first row in view, whole
    [3, 350, 300], // only partly in view at the top
    [7, 350, 400], // only partly in view at the bottom: its bottom at the bottom
    [9, 300, 600], // below
    [99999, 0, 9999600],
  ];
  for (const [index, top, want] of cases) assert.equal(scrollToReveal(index, top, 400, 100), want, `${index} ${top}`);
});

test('a list taller than the engine can lay out scrolls through a range of bounded height', () => {
  const h = 100;
  const viewport = 400;
  // Short enough: the range is the list, each row at its own offset.
  const short = scrollRange(1000, h, viewport);
  assert.deepEqual(short, { full: 100000, height: 100000, ratio: 1 });
  assert.equal(rowOffset(999, 50000, h, short), 99900);

  const long = scrollRange(1e6, h, viewport);
  assert.equal(long.height, MAX_HEIGHT);
  const atTop = 0;
  const atEnd = long.height - viewport;
  const atMiddle = atEnd / 2;
  // The top and the end of the range show the first and the last rows, whole.
  assert.deepEqual(visibleRange(atTop * long.ratio, viewport, h, 1e6), { startIndex: 0, endIndex: 3 });
  assert.deepEqual(visibleRange(atEnd * long.ratio, viewport, h, 1e6), { startIndex: 999996, endIndex: 999999 });
  assert.equal(rowOffset(999999, atEnd, h, long) + h, long.height);
  // In the middle the rows on screen sit a row apart, the first at the scroll position.
  const seen = visibleRange(atMiddle * long.ratio, viewport, h, 1e6);
  assert.ok(Math.abs(seen.startIndex - 5e5) < 5, JSON.stringify(seen));
  const first = rowOffset(seen.startIndex, atMiddle, h, long);
  assert.ok(first <= atMiddle && first > atMiddle - h);
  assert.equal(rowOffset(seen.startIndex + 1, atMiddle, h, long) - first, h);
  // A row kept far from the screen waits above the range, out of sight, not stretching it.
  for (const index of [0, 999999]) {
    const at = rowOffset(index, atMiddle, h, long);
    assert.ok(at + h <= 0, `${index} at ${at}`);
  }
});
