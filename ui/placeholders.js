// Placeholders: a body may hold fields written {{name}}, filled in when the prompt is
// copied. {{{{ and }}}} stand for literal {{ and }}. The values given last for a prompt are
// offered again while the window is open (the page stores nothing).
import { html, render } from './vendor/lit-html/lit-html.js';
import { showModalOnce } from './dialogs.js';
import { tr } from './text.js';

const MAX_NAME = 50;
const lastValues = new Map(); // prompt id → { name: value }

// A field's name: one line without braces, not blank (surrounding spaces are dropped).
function validName(raw) {
  const name = raw.trim();
  return name !== '' && name.length <= MAX_NAME && !/[{}\n\r]/.test(raw);
}

// The body as a list of pieces: strings, and { field } for each placeholder.
export function parseBody(body) {
  const pieces = [];
  let text = '';
  let i = 0;
  while (i < body.length) {
    if (body.startsWith('{{{{', i)) {
      text += '{{';
      i += 4;
    } else if (body.startsWith('}}}}', i)) {
      text += '}}';
      i += 4;
    } else if (body.startsWith('{{', i)) {
      const end = body.indexOf('}}', i + 2);
      const raw = end < 0 ? '' : body.slice(i + 2, end);
      if (end >= 0 && validName(raw)) {
        pieces.push(text, { field: raw.trim() });
        text = '';
        i = end + 2;
      } else {
        text += '{{';
        i += 2;
      }
    } else {
      text += body[i];
      i += 1;
    }
  }
  pieces.push(text);
  return pieces;
}

export function fieldNames(pieces) {
  const names = [];
  for (const piece of pieces) if (typeof piece !== 'string' && !names.includes(piece.field)) names.push(piece.field);
  return names;
}

export function fillBody(pieces, values) {
  return pieces.map((piece) => (typeof piece === 'string' ? piece : values[piece.field] || '')).join('');
}

// Asks for each field's value in a small modal form: Enter copies, Escape cancels.
// Resolves with the values, or null when cancelled.
function askValues(names, defaults) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'placeholders';
    dialog.setAttribute('aria-labelledby', 'placeholders-title');
    render(
      html`<form method="dialog"><h2 id="placeholders-title">${tr('填写占位内容', 'Fill in the placeholders')}</h2>${names.map(
        (name) => html`<label class="field"><span>${name}</span><input data-field=${name} autocomplete="off" .value=${defaults[name] || ''}></label>`
      )}<div class="actions"><button type="button" data-choice="cancel">${tr('取消', 'Cancel')}</button><button type="submit" class="primary">${tr(
        '复制',
        'Copy'
      )}</button></div></form>`,
      dialog
    );
    const answer = showModalOnce(dialog, resolve, null);
    dialog.addEventListener('click', (event) => {
      if (event.target.closest('[data-choice="cancel"]')) answer(null);
    });
    dialog.querySelector('form').addEventListener('submit', (event) => {
      event.preventDefault();
      const values = {};
      for (const input of dialog.querySelectorAll('input[data-field]')) values[input.getAttribute('data-field')] = input.value;
      answer(values);
    });
    const first = dialog.querySelector('input');
    first.focus();
    first.select();
  });
}

// The text to copy for a prompt's body: the body itself when it has no fields (with the
// escapes read), else the body filled from the form; null when the form was cancelled.
export async function textToCopy(id, body) {
  const pieces = parseBody(body);
  const names = fieldNames(pieces);
  if (names.length === 0) return fillBody(pieces, {});
  const key = id || '';
  const values = await askValues(names, lastValues.get(key) || {});
  if (values === null) return null;
  lastValues.set(key, values);
  return fillBody(pieces, values);
}
