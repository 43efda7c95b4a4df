// Where the rows of the windowed list sit. Every row has the same height (the stylesheet
// fixes it), so a row's offset, the list's height and the rows on screen follow from the
// scroll position and the total alone: nothing is kept per entry of the library. No DOM here.

// An offset given as a transform reaches only about 16.7 million px (single precision),
// some 140,000 rows. A longer list scrolls through a range of this height, each pixel of
// it standing for more than one of the whole list; the rows on screen are placed around
// the scroll position, a row height apart as ever.
export const MAX_HEIGHT = 15000000;

// The scroll range of a list of `count` rows: {full, height, ratio}, where `full` is the
// height of all rows, `height` that of the range, and a scroll position s shows the list
// from s * ratio on.
export function scrollRange(count, rowHeight, viewport) {
  const full = Math.max(0, count) * rowHeight;
  if (full <= MAX_HEIGHT || MAX_HEIGHT <= viewport) return { full, height: full, ratio: 1 };
  return { full, height: MAX_HEIGHT, ratio: (full - viewport) / (MAX_HEIGHT - viewport) };
}

// The offset in the scroll range of row `index`, scrolled to `scrollTop`.
export function rowOffset(index, scrollTop, rowHeight, range) {
  if (range.ratio === 1) return index * rowHeight;
  const at = scrollTop + index * rowHeight - scrollTop * range.ratio;
  // A row far from the screen (kept for the focus) must not stretch the range: it waits
  // above its top, out of sight.
  return at < 0 || at > range.height - rowHeight ? -2 * rowHeight : at;
}

// The rows on screen for a list of `count` rows of `rowHeight` px scrolled to `scrollTop`
// in a viewport of `viewport` px: {startIndex, endIndex} (inclusive), or null when empty.
export function visibleRange(scrollTop, viewport, rowHeight, count) {
  if (count <= 0 || !(rowHeight > 0)) return null;
  const top = Math.max(0, scrollTop);
  const startIndex = Math.min(count - 1, Math.floor(top / rowHeight));
  const bottom = top + Math.max(0, viewport);
  const endIndex = Math.max(startIndex, Math.min(count - 1, Math.ceil(bottom / rowHeight) - 1));
  return { startIndex, endIndex };
}

// The indexes to render: those on screen and `overscan` more either side, then each of
// `extra` (rows that must stay rendered wherever they are) not among them, in order.
export function renderedIndexes(range, overscan, count, extra = []) {
  const indexes = [];
  if (range) {
    const last = Math.min(count - 1, range.endIndex + overscan);
    for (let i = Math.max(0, range.startIndex - overscan); i <= last; i++) indexes.push(i);
  }
  let sorted = true;
  for (const index of extra) {
    if (index >= 0 && index < count && !indexes.includes(index)) {
      indexes.push(index);
      sorted = false;
    }
  }
  return sorted ? indexes : indexes.sort((a, b) => a - b);
}

// The scroll position that brings row `index` wholly into view with the least movement,
// or null when it is in view already.
export function scrollToReveal(index, scrollTop, viewport, rowHeight) {
  const start = index * rowHeight;
  const end = start + rowHeight;
  if (start < scrollTop) return start;
  if (end > scrollTop + viewport) return Math.max(0, end - viewport);
  return null;
}
