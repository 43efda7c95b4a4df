// Draws the window from the state the store gives it. lit-html changes only what differs
// from the last render, so the elements on screen (and the focus and caret in them) stay in
// place. The list's rows are drawn by list.js, into the list element drawn here.
import { html, nothing, render } from './vendor/lit-html/lit-html.js';
import { showList } from './list.js';
import { appView } from './views.js';

const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');
let lastState = null;

function applyTheme(settings) {
  let theme = settings.theme;
  if (theme === 'system') theme = darkScheme.matches ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', theme);
  applyLanguage(settings.locale === 'en');
  document.documentElement.setAttribute('data-density', settings.density === 'comfortable' ? 'comfortable' : 'compact');
}

// What sits outside the rendered view (index.html's own elements) speaks the settings'
// language too.
function applyLanguage(english) {
  document.documentElement.setAttribute('lang', english ? 'en' : 'zh-CN');
  document.title = english ? 'Tessary · Prompt library' : 'Tessary · 提示词库';
  const skip = document.querySelector('.skip-link');
  if (skip) skip.textContent = english ? 'Skip to the prompts' : '跳到提示词';
}

darkScheme.addEventListener('change', () => {
  if (lastState && lastState.overview && !lastState.startError) applyTheme(lastState.overview.settings);
});

function errorPanel(message) {
  return html`<main class="error-panel"><h1>Tessary暂时无法打开资料库</h1><p>${message}</p><p>已有备份仍可用文本编辑器打开。请在应用数据目录的 backups 文件夹中查找 prompts.md。</p><button type="button" id="retry">重试</button></main>`;
}

export function renderWindow(s) {
  lastState = s;
  const app = document.getElementById('app');
  if (s.startError) {
    applyLanguage(false);
    render(errorPanel(s.startError), app);
    return;
  }
  if (!s.ready) {
    render(nothing, app);
    return;
  }
  applyTheme(s.overview.settings);
  render(appView(s), app);
  const ul = app.querySelector('.list');
  if (ul) showList(ul);
}
