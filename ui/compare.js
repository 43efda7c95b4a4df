// A conflict copy beside the entry it conflicts with: each version's date, then title, tags
// and body line by line, side by side, the lines that differ marked (<del> on the
// original's side, <ins> on the copy's).
import { html, nothing } from './vendor/lit-html/lit-html.js';
import { lineDiff } from './line_diff.js';
import { tr } from './text.js';

const pad = (n) => String(n).padStart(2, '0');

// A stored RFC 3339 time as the user's local date and time ("2024-05-01 16:00"); the text
// itself when it is not a time.
export function localTime(text) {
  const at = new Date(text);
  if (typeof text !== 'string' || Number.isNaN(at.getTime())) return String(text || '');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

function cell(line, kind, side) {
  if (line === null) return html`<td class="diff-gap"></td>`;
  const text = line === '' ? '\u00a0' : line;
  if (kind === 'same') return html`<td>${text}</td>`;
  return side === 'left' ? html`<td class="diff-removed"><del>${text}</del></td>` : html`<td class="diff-added"><ins>${text}</ins></td>`;
}

function rows(label, left, right) {
  const diff = lineDiff(left, right);
  if (diff.length === 0) return nothing;
  return html`<tbody><tr><th colspan="2" scope="rowgroup">${label}</th></tr>${diff.map(
    (row) => html`<tr>${cell(row.left, row.kind, 'left')}${cell(row.right, row.kind, 'right')}</tr>`
  )}</tbody>`;
}

const tagsText = (entry) => (entry.tags || []).join(', ');

export function conflictCompare(copy, original) {
  const same =
    copy.title === original.title && copy.body === original.body && tagsText(copy) === tagsText(original);
  return html`<section class="compare" aria-label=${tr('与原版本对比', 'Compared with the original')}><h2>${tr(
    '与原版本对比',
    'Compared with the original'
  )}</h2>${same
    ? html`<p class="muted">${tr('两个版本的标题、标签和正文相同。', 'Both versions have the same title, tags and content.')}</p>`
    : nothing}<table class="diff"><thead><tr><th scope="col">${tr('原版本', 'Original')} · <bdi>${localTime(
    original.updated_at
  )}</bdi></th><th scope="col">${tr('冲突副本', 'Conflict copy')} · <bdi>${localTime(copy.updated_at)}</bdi></th></tr></thead>${rows(
    tr('标题', 'Title'),
    original.title,
    copy.title
  )}${rows(tr('标签', 'Tags'), tagsText(original), tagsText(copy))}${rows(tr('正文', 'Content'), original.body, copy.body)}</table></section>`;
}
