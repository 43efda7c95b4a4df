// Modal dialogs and toasts. Texts and values reach them as lit-html templates or plain
// strings: both are escaped.
import { html, render } from './vendor/lit-html/lit-html.js';
import { announce } from './bridge.js';
import { state } from './store.js';
import { errorText, tr } from './text.js';

const TOAST_MS = 6500;
let dialogCount = 0;

// Shows a modal dialog and resolves with the value of the choice clicked, or "cancel"
// for Escape. It resolves once; clicks anywhere else, the backdrop included, do nothing.
export function askChoice(title, body, choices) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    const headingId = 'dialog-title-' + ++dialogCount;
    dialog.setAttribute('aria-labelledby', headingId);
    render(
      html`<h2 id=${headingId}>${title}</h2>${body}<div class="actions">${choices.map(
        ([value, label]) => html`<button type="button" data-choice=${value}>${label}</button>`
      )}</div>`,
      dialog
    );
    const answer = showModalOnce(dialog, resolve, 'cancel');
    dialog.addEventListener('click', (event) => {
      const button = event.target.closest('[data-choice]');
      if (button && dialog.contains(button)) answer(button.getAttribute('data-choice'));
    });
  });
}

// Shows `dialog` as a modal and answers `resolve` once: with the value given to the
// function it returns (which also closes and removes the dialog), or with `cancelled` for
// Escape or any other way the dialog closes.
export function showModalOnce(dialog, resolve, cancelled) {
  let answered = false;
  const answer = (value) => {
    if (answered) return;
    answered = true;
    if (dialog.open) dialog.close();
    dialog.remove();
    resolve(value);
  };
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    answer(cancelled);
  });
  // Closed some other way (a close request the engine does not let us refuse).
  dialog.addEventListener('close', () => answer(cancelled));
  // Said outright: the engine's tree does not always mark a modal <dialog> as such.
  dialog.setAttribute('aria-modal', 'true');
  document.body.appendChild(dialog);
  dialog.showModal();
  return answer;
}

export function paragraph(text) {
  return html`<p>${text}</p>`;
}

// A question with "cancel" and one way forward: true when the user takes it.
export async function confirmChoice(title, text, value, label) {
  const choice = await askChoice(title, paragraph(text), [
    ['cancel', tr('取消', 'Cancel')],
    [value, label],
  ]);
  return choice === value;
}

let saveDraft = null; // saves the editor's input; answers once the save is over
let editorField = null; // the editor's field the user was last in

export function setDraftSaver(save) {
  saveDraft = save;
}

document.addEventListener('focusin', (event) => {
  const target = event.target;
  if (target instanceof Element && target.closest('#editor-form') && target.matches('input, textarea')) editorField = target;
});

// Before the editor's unsaved input would be lost: true when the way is clear (saved, or
// discarded), false to keep editing, back in the field the user was in.
export async function confirmDiscard() {
  if (!state.dirty) return true;
  const field = editorField;
  const choice = await askChoice(
    tr('放弃未保存的输入？', 'Discard unsaved input?'),
    paragraph(tr('已保存的内容不受影响。', 'Saved content is retained.')),
    [
      ['cancel', tr('继续编辑', 'Keep editing')],
      ['discard', tr('放弃输入', 'Discard')],
      ['save', tr('保存', 'Save')],
    ]
  );
  if (choice === 'discard') return true;
  if (choice === 'save' && saveDraft) {
    await saveDraft();
    if (!state.dirty) return true;
  }
  if (field && field.isConnected) field.focus();
  return false;
}

let undoing = null; // { toast, undo }: the undo the toast on screen offers

// Toasts go into one polite live region that is in the page before any of them: a screen
// reader announces what is added to a region it already knows, not a region that arrives
// with its text.
function toastRegion() {
  let region = document.getElementById('toasts');
  if (!region) {
    region = document.createElement('div');
    region.id = 'toasts';
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    document.body.appendChild(region);
  }
  return region;
}

// Shows a toast; with `undo` (a function) it offers an Undo button, also reached with
// Ctrl+Z, for as long as it is on screen. `offer` ({label, run}) is another button instead,
// one the keys do not reach (open the folder of an export).
export function showToast(content, undo, offer) {
  for (const old of document.querySelectorAll('.toast')) old.remove();
  undoing = null;
  const toast = document.createElement('div');
  toast.className = 'toast';
  let shown = content;
  if (undo) shown = html`<span>${content}</span> <button type="button" class="undo">${tr('撤销', 'Undo')}</button>`;
  else if (offer) shown = html`<span>${content}</span> <button type="button" class="offer">${offer.label}</button>`;
  render(shown, toast);
  if (offer && !undo) {
    toast.querySelector('.offer').addEventListener('click', () => {
      toast.remove();
      Promise.resolve()
        .then(offer.run)
        .catch(showError);
    });
  }
  if (undo) {
    const offer = { toast, undo };
    undoing = offer;
    toast.querySelector('.undo').addEventListener('click', () => {
      undoOffered(offer).catch(showError);
    });
  }
  toastRegion().appendChild(toast);
  announce((undo || offer ? toast.querySelector('span') : toast).textContent.trim());
  setTimeout(() => {
    toast.remove();
    if (undoing && undoing.toast === toast) undoing = null;
  }, TOAST_MS);
}

async function undoOffered(offer) {
  if (undoing !== offer) return;
  undoing = null;
  offer.toast.remove();
  await offer.undo();
}

// Runs the undo the toast on screen offers; answers whether there was one.
export function undoFromToast() {
  if (!undoing) return null;
  return undoOffered(undoing);
}

export function showError(error) {
  showToast(errorText(error));
}
