// The form that fills in a body's placeholders before it is copied. The values given last
// for a prompt are offered again while the window is open (the page stores nothing).
import { html, render } from './vendor/lit-html/lit-html.js';
import { showModalOnce } from './dialogs.js';
import { fieldNames, fillBody, parseBody } from './placeholder_body.js';
import { tr } from './text.js';

const lastValues = new Map(); // prompt id → { name: value }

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
