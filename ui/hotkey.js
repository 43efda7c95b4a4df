// The global key of the quick window in the settings: the field that records a key
// combination as it is pressed, and what the settings view says about the key.
import { html } from './vendor/lit-html/lit-html.js';
import { live } from './vendor/lit-html/directives/live.js';
import { hotkeyState } from './bridge.js';
import { tr } from './text.js';

// Names of the keys (KeyboardEvent.code) that are not a letter, a digit or F1–F24.
const NAMED = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Insert: 'Insert',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
};

function keyName(code) {
  let m = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code) || /^(F[1-9][0-9]?)$/.exec(code);
  if (m) return m[1];
  return NAMED[code] || null;
}

// The key text of a pressed combination ("Ctrl+Alt+K"), or null when the key alone is
// meant to type into the field (no Ctrl, Alt or Super, and not a function key) or is a
// modifier by itself.
export function pressedKeyText(event) {
  const key = keyName(event.code);
  if (key === null) return null;
  const functionKey = /^F[0-9]/.test(key);
  if (!event.ctrlKey && !event.altKey && !event.metaKey && !functionKey) return null;
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  parts.push(key);
  return parts.join('+');
}

function alsoBindText() {
  return tr(
    html`也可以在系统的键盘设置中把命令 <code>tessary --quick</code> 绑定到一个按键。`,
    html`You can also bind the command <code>tessary --quick</code> to a key in your desktop's keyboard settings.`
  );
}

// The command to bind where the program cannot have a key of its own.
function bindCommandText() {
  return tr(
    html`全局快捷键：在系统的键盘设置中把命令 <code>tessary --quick</code> 绑定到一个按键（例如 Ctrl+Alt+Space），即可在任何程序中打开或关闭快速取用窗口。`,
    html`Global shortcut: bind the command <code>tessary --quick</code> to a key (Ctrl+Alt+Space, say) in your desktop's keyboard settings to open or close the quick window from any program.`
  );
}

function statusText(hotkey) {
  const key = hotkey.key;
  const shown = html`<bdi>${key}</bdi>`;
  if (key === '') return tr('未设置全局快捷键。', 'No global shortcut is set.');
  switch (hotkey.problem) {
    case 'held':
      return tr(
        html`${shown} 已被其他程序占用，请换一个组合键，或先在那个程序中释放它。`,
        html`${shown} is already taken by another program. Choose another key, or free it in that program first.`
      );
    case 'no-key':
      return tr(html`这个键盘上没有 ${shown} 这个键。`, html`This keyboard has no key ${shown}.`);
    case 'failed':
      return hotkey.way === 'portal'
        ? tr('桌面没有接受这个快捷键。', 'The desktop did not accept the shortcut.')
        : tr(html`无法使用 ${shown}。`, html`${shown} could not be used.`);
    default:
      if (hotkey.way === 'portal' && hotkey.trigger) {
        const trigger = html`<bdi>${hotkey.trigger}</bdi>`;
        return tr(html`桌面已绑定：${trigger}。`, html`Bound by the desktop: ${trigger}.`);
      }
      return tr(
        html`在任何程序中按 ${shown} 即可打开或关闭快速取用窗口。`,
        html`Press ${shown} in any program to open or close the quick window.`
      );
  }
}

// The settings' part about the global key: the key field where the program can have a
// key (an X11 grab, or the desktop portal), otherwise how to bind `tessary --quick`.
export function hotkeySetting(settings) {
  const hotkey = hotkeyState();
  if (!hotkey || hotkey.way === 'none') return html`<small class="hotkey">${bindCommandText()}</small>`;
  const key = typeof settings.hotkey === 'string' ? settings.hotkey : '';
  const problem = hotkey.problem !== '';
  return html`<div class="fields"><label class="field"><span>${tr('全局快捷键', 'Global shortcut')}</span><input id="hotkey" autocomplete="off" spellcheck="false" .value=${live(key)} aria-describedby="hotkey-status"></label></div><small id="hotkey-status" class=${problem
    ? 'hotkey problem'
    : 'hotkey'} role=${problem ? 'alert' : 'status'}>${statusText(hotkey)} ${tr(
    '在框中按下新的组合键即可更换；清空则不使用。',
    'Press a new key combination in the field to change it; clear it for none.'
  )} ${alsoBindText()}</small>`;
}
