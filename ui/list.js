// The windowed list: the page holds only the rows around what is on screen (row_window.js,
// asked for through core_data.js), and only the rows on screen, plus a few above and below,
// exist in the DOM, however large the library. The rows sit at their offsets in the
// scrolling list (positions go through the CSSOM: the page's policy refuses style
// attributes), a spacer gives the list its full height, and every row says where it sits
// in the whole list for screen readers. A row not yet answered holds its place. The
// focused row stays rendered while it scrolls out of view, so the keyboard focus is never
// lost to the page.
// The list is one stop of the Tab key: only the current row's button takes the focus from
// Tab (a roving tab stop), the arrow keys move between rows. A row's button is named by
// the entry's title alone and described by its preview, tags and state (kept out of the
// name, still shown), so a screen reader reads the title first, not all three run together. In the quick window the
// current row is also the highlighted result that Enter copies.
import { html, nothing, noChange, render } from './vendor/lit-html/lit-html.js';
import { Directive, directive } from './vendor/lit-html/directive.js';
import { repeat } from './vendor/lit-html/directives/repeat.js';
import { live } from './vendor/lit-html/directives/live.js';
import { renderedIndexes, rowOffset, scrollRange, scrollToReveal, visibleRange } from './list_geometry.js';
import { positionOf, rowAtIndex, rowsSettled, wantRows } from './core_data.js';
import { indexOfId, isCurrent, rowAt } from './row_window.js';
import { showError } from './dialogs.js';
import { isSet, quickMode, rendered, setState, state } from './store.js';
import { tr } from './text.js';

// px, until a row rendered says otherwise (the stylesheet fixes it)
const ROW_HEIGHTS = { compact: 60, comfortable: 118 };
const OVERSCAN = 6;
const PREVIEW_UNITS = 180;

// The first PREVIEW_UNITS UTF-16 code units, without a half of a surrogate pair at the end.
function preview(body) {
  const text = isSet(body) ? String(body) : '';
  if (text.length <= PREVIEW_UNITS) return text;
  const last = text.charCodeAt(PREVIEW_UNITS - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? PREVIEW_UNITS - 1 : PREVIEW_UNITS);
}

function emptyState(s) {
  const searching = s.searchText !== '';
  let heading;
  if (searching) heading = tr('没有匹配的提示词', 'No matching prompts');
  else if (s.view === 'trash') heading = tr('回收站为空', 'Trash is empty');
  else if (s.view === 'conflicts') heading = tr('没有待处理冲突', 'No unresolved conflicts');
  else heading = tr('留住下一次会用到的提示词', 'Keep a prompt for next time');
  const account = s.overview.owner !== 'guest';
  const guests = account ? s.overview.guest_count : 0;
  let line;
  if (s.view !== 'library' || searching) line = tr('试试其他关键词，或返回全部提示词。', 'Try another search or return to all prompts.');
  else if (guests > 0) {
    // Signed in with what was written before on this device: it is there, one click away.
    heading = tr('这个账号里还没有提示词', 'No prompts in this account yet');
    line = tr(
      html`登录前在本机保存的 <bdi>${guests}</bdi> 条提示词仍在本机，合并后会出现在这里并同步。`,
      html`The <bdi>${guests}</bdi> prompts saved on this device before you signed in are still here. Merge them to see and sync them in this account.`
    );
  } else if (account) line = tr('在这里写下第一条，它会同步到你的账号。', 'Start with your first prompt. It syncs to your account.');
  else line = tr('无需登录，先在这里写下第一条。内容会保存到本机。', 'Start with your first prompt. It is saved on this device without an account.');
  let button = nothing;
  if (searching) button = html`<button type="button" data-action="clear-search">${tr('清除搜索', 'Clear search')}</button>`;
  else if (guests > 0 && s.view === 'library') {
    button = html`<button type="button" class="primary" data-action="merge-guest">${tr(
      html`合并 <bdi>${guests}</bdi> 条到此账号`,
      html`Merge <bdi>${guests}</bdi> prompts into this account`
    )}</button>`;
  }
  return html`<li class="empty"><h2>${heading}</h2><p class="muted">${line}</p>${button}</li>`;
}

const DAY_MS = 86400000;
const TRASH_DAYS = 30;

// Whole days until the core purges an entry deleted at `deletedAt` (it keeps 30 days).
function daysLeft(deletedAt, now) {
  const at = Date.parse(deletedAt);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at + TRASH_DAYS * DAY_MS - now) / DAY_MS));
}

function daysLeftText(n) {
  return tr(`剩余 ${n} 天`, n === 1 ? '1 day left' : `${n} days left`);
}

let list = null; // the one WindowedList of this window

// Moves a row to its offset.
class Place extends Directive {
  render() {
    return noChange;
  }

  update(part, [start]) {
    if (this.start !== start) {
      this.start = start;
      part.element.style.transform = `translateY(${start}px)`;
    }
    return noChange;
  }
}
const place = directive(Place);

const total = () => (state.list && state.list.total !== null ? state.list.total : 0);

class WindowedList {
  constructor() {
    this.ul = null;
    // The row holding the keyboard focus: {id, index, row}. It stays rendered, and its data
    // stays here, while the list scrolls far from it and no longer holds its rows.
    this.focused = null;
    this.view = null;
    this.density = null;
    this.rowHeight = ROW_HEIGHTS.compact;
    this.heightRead = false; // whether rowHeight comes from a rendered row of this density
    this.resizes = null;
    // The list's scroll position and height, as its events last said: read here, they
    // would make the engine lay the page out again at every paint.
    this.scrollTop = 0;
    this.viewport = 0;
  }

  // The index of the row `id` in the whole list, where the list knows it; else -1.
  indexOf(id) {
    const index = indexOfId(state.list, id);
    if (index >= 0 || !this.focused || this.focused.id !== id) return index;
    return this.focused.index;
  }

  // A row's element is keyed by its entry, so that it (and the focus in it) stays while
  // the list moves; a row still on its way by its place.
  keyOf(index) {
    const row = this.rowAt(index);
    return row ? row.id : 'at-' + index;
  }

  // The row at `index`: held, or the focused one kept.
  rowAt(index) {
    const row = rowAt(state.list, index);
    if (row) return row;
    return this.focused && this.focused.index === index ? this.focused.row : undefined;
  }

  // The row holding the list's Tab stop: the one the keyboard last went to while it is
  // listed, else the open entry, else the first row.
  currentId() {
    const w = state.list;
    if (!w || w.rows.length === 0) return null;
    if (state.activeRow !== null && this.indexOf(state.activeRow) >= 0) return state.activeRow;
    if (!quickMode && state.selectedId !== null && indexOfId(w, state.selectedId) >= 0) return state.selectedId;
    const first = rowAt(w, 0);
    return first ? first.id : w.rows[0].id;
  }

  // Shows the state's rows in `ul` (the list element of the latest render).
  update(ul) {
    if (ul !== this.ul) {
      this.ul = ul;
      this.scrollTop = ul.scrollTop;
      this.viewport = ul.clientHeight;
      ul.addEventListener(
        'scroll',
        () => {
          this.scrollTop = ul.scrollTop;
          this.paint();
        },
        { passive: true }
      );
      if (this.resizes) this.resizes.disconnect();
      this.resizes = new ResizeObserver((entries) => {
        this.viewport = entries[entries.length - 1].contentRect.height;
        this.paint();
      });
      this.resizes.observe(ul);
      ul.addEventListener('focusin', (event) => {
        const el = event.target.closest('.row[data-key]');
        const index = el ? Number(el.getAttribute('data-index')) : -1;
        const row = index >= 0 ? this.rowAt(index) : undefined;
        this.focused = row ? { id: row.id, index, row } : null;
        if (row && row.id !== state.activeRow) setState({ activeRow: row.id });
      });
      ul.addEventListener('focusout', (event) => {
        if (!event.relatedTarget || !ul.contains(event.relatedTarget)) this.focused = null;
      });
    }
    const density = state.overview.settings.density === 'comfortable' ? 'comfortable' : 'compact';
    if (this.density !== density) {
      this.density = density;
      this.rowHeight = ROW_HEIGHTS[density];
      this.heightRead = false;
    }
    if (this.view !== state.view) {
      this.view = state.view;
      this.scrollTo(0);
    }
    this.paint();
  }

  paint() {
    const ul = this.ul;
    if (!ul || !ul.isConnected) return;
    const count = total();
    const h = this.rowHeight;
    const range = scrollRange(count, h, this.viewport);
    const top = this.scrollTop;
    const seen = visibleRange(top * range.ratio, this.viewport, h, count);
    // The focused row and the current row (the Tab stop) are always rendered; kept for
    // the focus, a row may be far from what is on screen: one the list no longer knows is
    // dropped, not shown as coming.
    const near = (index) => seen && index >= seen.startIndex - OVERSCAN && index <= seen.endIndex + OVERSCAN;
    const indexes = renderedIndexes(seen, OVERSCAN, count, [
      this.focused ? this.focused.index : -1,
      this.indexOf(this.currentId()),
    ]).filter((index) => near(index) || this.rowAt(index));
    // What is on screen is asked for (nothing when it is held already).
    const asking = seen ? wantRows(seen.startIndex, seen.endIndex) : wantRows(0, OVERSCAN);
    asking.catch(showError);
    const w = state.list;
    const busy = !isCurrent(w) || (w.total !== 0 && indexes.some((index) => !this.rowAt(index)));
    ul.setAttribute('aria-busy', busy ? 'true' : 'false');
    const current = this.currentId();
    if (quickMode) pointSearchAt(current);
    if (w.total === null) {
      render(nothing, ul);
      return;
    }
    if (w.total === 0) {
      render(emptyState(state), ul);
      return;
    }
    // Fixed texts once per paint, not per row.
    const untitled = tr('无标题', 'Untitled');
    const select = tr('选择', 'Select');
    const conflictCopy = tr('冲突副本 · ', 'Conflict copy · ');
    // A guest's changes wait for nothing: there is no account to send them to.
    const pending = state.overview.owner === 'guest' ? '' : ' · ' + tr('待同步', 'Pending');
    const inTrash = state.view === 'trash';
    const now = Date.now();
    const row = (index) => {
      const e = this.rowAt(index);
      if (!e) {
        return html`<li class="row loading" data-index=${index} aria-setsize=${count} aria-posinset=${index + 1} ${place(
          rowOffset(index, top, h, range)
        )}></li>`;
      }
      const title = e.title ? e.title : untitled;
      let small = (isSet(e.conflict_of) ? conflictCopy : '') + (e.tags || []).join(' · ') + (e.pending ? pending : '');
      const left = inTrash && isSet(e.deleted_at) ? daysLeft(e.deleted_at, now) : null;
      if (left !== null) small = daysLeftText(left) + (small === '' ? '' : ' · ' + small);
      const isCurrent = e.id === current;
      let classes = e.id === state.selectedId ? 'row active' : 'row';
      if (quickMode && isCurrent) classes += ' current';
      return html`<li class=${classes} id=${'row-' + e.id} data-key=${e.id} data-index=${index}
aria-setsize=${count} aria-posinset=${index + 1} ${place(rowOffset(index, top, h, range))}>${quickMode
        ? nothing
        : html`<input type="checkbox" tabindex="-1" data-select=${e.id} .checked=${live(state.selection.has(e.id))} aria-label=${select + ' ' + title}>`}<button type="button" data-id=${e.id} tabindex=${isCurrent ? '0' : '-1'} aria-describedby=${'row-preview-' + e.id + ' row-state-' + e.id}><strong>${title}</strong><p id=${'row-preview-' + e.id} aria-hidden="true">${preview(
        e.preview
      )}</p><small id=${'row-state-' + e.id} aria-hidden="true">${small}</small></button></li>`;
    };
    render(
      html`${repeat(indexes, (index) => this.keyOf(index), row)}<li class="list-end" aria-hidden="true" ${place(range.height)}></li>`,
      ul
    );
    this.readHeight();
  }

  // The stylesheet gives every row one height; the first row rendered tells which, once.
  readHeight() {
    if (this.heightRead) return;
    const el = this.ul.querySelector('.row[data-key]');
    if (!el) return;
    const height = el.offsetHeight;
    if (height <= 0) return;
    this.heightRead = true;
    if (height !== this.rowHeight) {
      this.rowHeight = height;
      this.paint();
    }
  }

  scrollTo(top) {
    this.ul.scrollTop = top;
    this.scrollTop = this.ul.scrollTop; // as the engine kept it inside the list's height
  }

  // Brings the row at `index` into view.
  reveal(index) {
    const ul = this.ul;
    if (ul) {
      const range = scrollRange(total(), this.rowHeight, this.viewport);
      const top = scrollToReveal(index, this.scrollTop * range.ratio, this.viewport, this.rowHeight);
      if (top !== null) this.scrollTo(top / range.ratio);
    }
    this.paint();
  }
}

// The quick window's search box names the highlighted result for screen readers.
function pointSearchAt(id) {
  const search = document.getElementById('search');
  if (!search) return;
  if (id === null) search.removeAttribute('aria-activedescendant');
  else search.setAttribute('aria-activedescendant', 'row-' + id);
}

// Shows the rows of the state in `ul`, the list element of the render just made.
export function showList(ul) {
  if (!list) list = new WindowedList();
  list.update(ul);
}

// The id of the row holding the list's Tab stop (the quick window's highlighted result),
// or null for an empty list; the rows of the latest search are waited for first.
export async function currentRowId() {
  await rowsSettled();
  return list ? list.currentId() : null;
}

// The result the search box's keys act on: the row the keyboard last went to while it is
// listed, else the first row of what was typed (its rows are waited for); null when
// nothing is listed. Never an entry the list does not show.
export async function searchResultId() {
  await rowsSettled();
  const w = state.list;
  if (!list || !w || w.total === 0 || w.rows.length === 0) return null;
  if (state.activeRow !== null && indexOfId(w, state.activeRow) >= 0) return state.activeRow;
  const first = rowAt(w, 0);
  return first ? first.id : null;
}

// The index `step` rows from the row of `id` (or from the current row), kept inside the
// list: Home and End step by ±Infinity. Null when there is no such row.
function indexFrom(id, step) {
  const from = list.indexOf(id === null ? list.currentId() : id);
  if (from < 0 || total() === 0) return null;
  return Math.max(0, Math.min(total() - 1, from + step));
}

// The row after the row of `id` (the one before, for the last row), or null: where the
// keyboard goes when that entry leaves the list. Answers its index too, as the entry's
// own index in the list of after the change.
export function neighbourRow(id) {
  if (!list) return null;
  const index = indexOfId(state.list, id);
  if (index < 0) return null;
  const next = rowAt(state.list, index + 1) || rowAt(state.list, index - 1);
  return next ? next.id : null;
}

// Moves the quick window's highlight without taking the focus from the search box.
export async function moveHighlight(step) {
  if (!list) return;
  await rowsSettled();
  const index = indexFrom(null, step);
  if (index === null) return;
  let row = rowAt(state.list, index);
  if (!row) {
    list.reveal(index);
    row = await rowAtIndex(index);
    if (!row) return;
  }
  setState({ activeRow: row.id });
  list.reveal(index);
}

// Focuses the held row `id` at `index` at once (the list paints itself as it scrolls);
// false when its button is not on screen yet.
function focusNow(id, index) {
  setState({ activeRow: id });
  list.reveal(index);
  const button = list.ul.querySelector(`button[data-id="${CSS.escape(id)}"]`);
  if (!button) return false;
  button.focus();
  return true;
}

// Moves the keyboard focus `step` rows from the row holding it; rows not held yet are
// asked for first.
export async function moveFocus(fromId, step) {
  if (!list) return;
  const index = indexFrom(fromId, step);
  if (index === null) return;
  const held = rowAt(state.list, index);
  if (held && focusNow(held.id, index)) return;
  list.reveal(index);
  const row = await rowAtIndex(index);
  if (row) await focusRow(row.id);
}

// Puts the keyboard focus on the row of `id`, bringing it into view (from wherever the
// list holds it, or asking the core where it sits); answers false when it is not listed.
export async function focusRow(id) {
  if (!list || !list.ul || !list.ul.isConnected) return false;
  let index = indexOfId(state.list, id);
  if (index >= 0 && focusNow(id, index)) return true;
  if (index < 0) {
    index = await positionOf(id);
    if (index < 0) return false;
  }
  setState({ activeRow: id });
  list.reveal(index);
  await rowAtIndex(index);
  await rendered();
  // The row is rendered once the list has scrolled to it: at most a few frames.
  for (let tries = 0; tries < 10; tries++) {
    const button = list.ul.querySelector(`button[data-id="${CSS.escape(id)}"]`);
    if (button) {
      button.focus();
      return true;
    }
    list.reveal(index);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  return false;
}
