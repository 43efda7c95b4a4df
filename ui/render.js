// Renders the window from the state. lit-html changes only what differs from the last
// render, so the elements on screen (and the focus and caret in them) stay in place.
import { html, render as litRender } from './vendor/lit-html/lit-html.js';
import { visibleEntries } from './library.js';
import { showList } from './list.js';
import { state } from './state.js';
import { appView } from './views.js';

const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');

export function applyTheme() {
  const settings = state.snapshot.settings;
  let theme = settings.theme;
  if (theme === 'system') theme = darkScheme.matches ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', theme);
  document.documentElement.setAttribute('lang', settings.locale === 'zh' ? 'zh-CN' : 'en');
}

darkScheme.addEventListener('change', () => {
  if (state.snapshot) applyTheme();
});

export function render() {
  if (!state.snapshot) return;
  applyTheme();
  const app = document.getElementById('app');
  const entries = visibleEntries();
  litRender(appView(entries.length), app);
  const ul = app.querySelector('.list');
  if (ul) showList(ul, entries);
}

// Renders in the next frame, once however many changes come before it: typing in the
// search box of a large library does not queue a render per key.
let frame = null;
export function renderSoon() {
  if (frame !== null) return;
  frame = requestAnimationFrame(() => {
    frame = null;
    render();
  });
}

export function renderIfSettings() {
  if (state.view === 'settings') render();
}

export function showErrorPanel(message) {
  document.documentElement.setAttribute('lang', 'zh-CN');
  litRender(
    html`<main class="error-panel"><h1>Tessary暂时无法打开资料库</h1><p>${message}</p><p>已有备份仍可用文本编辑器打开。请在应用数据目录的 backups 文件夹中查找 prompts.md。</p><button type="button" id="retry">重试</button></main>`,
    document.getElementById('app')
  );
}
