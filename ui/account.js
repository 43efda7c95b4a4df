// Signing in, signing out and taking guest content into the signed-in account.
import { html, render } from './vendor/lit-html/lit-html.js';
import { mutate } from './actions.js';
import { callVault } from './bridge.js';
import { closeEditor } from './core_data.js';
import { askChoice, confirmChoice, confirmDiscard, paragraph, showModalOnce, showToast } from './dialogs.js';
import { quickMode, setState, state } from './store.js';
import { errorText, tr } from './text.js';
import { userEmail } from './views.js';

let waiting = null; // closes the sign-in dialog on screen

// The sign-in happens in the browser: the dialog says so, holds the page's address to copy
// (also when no browser opened) and a way to give up. It closes by itself once the sign-in
// completes or fails; closing it keeps the sign-in waiting.
export async function signInDialog() {
  const answer = await callVault('login');
  if (waiting) waiting('close');
  const dialog = document.createElement('dialog');
  dialog.setAttribute('aria-labelledby', 'sign-in-title');
  const opened = answer.opened !== false;
  const how = opened
    ? tr(
        '已在浏览器中打开登录页面。请在浏览器中完成登录，Tessary 会自动继续。',
        'A sign-in page was opened in your browser. Finish signing in there; Tessary continues by itself.'
      )
    : html`${tr('没有浏览器打开。', 'No browser opened.')} ${answer.problem ? errorText(answer.problem) : ''} ${tr(
        '请把下面的地址复制到浏览器中打开。',
        'Copy the address below into a browser.'
      )}`;
  render(
    html`<h2 id="sign-in-title">${tr('正在等待浏览器登录', 'Waiting for the browser sign-in')}</h2>${paragraph(how)}<label class="field"><span>${tr(
      '登录页面地址',
      'Sign-in page address'
    )}</span><input class="sign-in-address" readonly .value=${answer.url}></label>${paragraph(
      tr('不想登录了：点“取消登录”，或 10 分钟后请求自动失效。', 'To stop: press Cancel sign-in, or the request expires in 10 minutes.')
    )}<div class="actions"><button type="button" data-choice="copy">${tr('复制地址', 'Copy address')}</button><button type="button" data-choice="cancel-login">${tr(
      '取消登录',
      'Cancel sign-in'
    )}</button><button type="button" data-choice="close">${tr('关闭', 'Close')}</button></div>`,
    dialog
  );
  let close;
  const closed = new Promise((resolve) => {
    close = showModalOnce(dialog, resolve, 'close');
    waiting = close;
    dialog.addEventListener('click', (event) => {
      const button = event.target.closest('[data-choice]');
      if (!button) return;
      const choice = button.getAttribute('data-choice');
      if (choice === 'copy') {
        copyAddress(answer.url);
        return;
      }
      close(choice);
    });
  });
  const choice = await closed;
  if (waiting === close) waiting = null;
  if (choice === 'cancel-login') {
    await callVault('cancel-login');
    showToast(tr('已取消登录', 'Sign-in cancelled'));
  }
}

async function copyAddress(url) {
  try {
    await navigator.clipboard.writeText(url);
    showToast(tr('地址已复制', 'Address copied'));
  } catch (error) {
    showToast(errorText(error));
  }
}

// What a change of the overview means for a sign-in under way: once it completes (or fails)
// its dialog goes; a guest who has just signed in with content on the device is asked
// whether to take it into the account.
export function signInProgress(before, after) {
  if (!before) return;
  const signedIn = before.owner === 'guest' && after.owner !== 'guest';
  const failed = after.status && after.status.token === 'failed' && JSON.stringify(after.status) !== JSON.stringify(before.status);
  if ((signedIn || failed) && waiting) {
    waiting('close');
    waiting = null;
  }
  if (signedIn && !quickMode && after.guest_count > 0) mergeDialog().catch(() => {});
}

export async function signOutDialog() {
  if (!(await confirmDiscard())) return;
  const n = state.overview.counts.pending;
  const keep = paragraph(
    tr('默认保留本机内容，退出后隐藏；重新登录同一账号后可访问。', 'Local content is retained and hidden until you sign in to the same account.')
  );
  const body =
    n > 0
      ? html`${keep}${paragraph(
          tr(
            html`有 <bdi>${n}</bdi> 条修改尚未同步。清除会丢失这些修改，请先备份。`,
            html`<bdi>${n}</bdi> changes are not synced. Clearing local data will discard them. Back up first.`
          )
        )}`
      : keep;
  const choice = await askChoice(tr('退出当前账号？', 'Sign out?'), body, [
    ['cancel', tr('取消', 'Cancel')],
    ['keep', tr('保留数据并退出', 'Keep data and sign out')],
    ['clear', tr('清除本机数据并退出', 'Clear local data and sign out')],
  ]);
  if (choice === 'cancel') return;
  if (
    choice === 'clear' &&
    !(await confirmChoice(
      tr('确认清除本机账号数据？', 'Clear local account data?'),
      tr(
        '此操作不会删除云端内容或已有备份，但本机未同步修改将被清除。',
        'Cloud content and existing backups are retained. Unsynced local edits will be cleared.'
      ),
      'clear',
      tr('确认清除', 'Clear data')
    ))
  ) {
    return;
  }
  // The user agreed to drop any unsaved input, so the editor closes even if this fails.
  closeEditor();
  setState({ selection: new Set() });
  await mutate('logout', { clear: choice === 'clear' });
}

export async function mergeDialog() {
  const n = html`<bdi>${state.overview.guest_count}</bdi>`;
  const email = html`<bdi>${userEmail(state.overview)}</bdi>`;
  const merge = await confirmChoice(
    tr('合并游客内容？', 'Merge guest content?'),
    tr(
      html`将 ${n} 条内容归入 ${email} 并同步；账号原有内容会保留。`,
      html`Move ${n} guest items into ${email} and sync. Existing account content is retained.`
    ),
    'merge',
    tr('确认合并', 'Merge')
  );
  if (merge) await mutate('merge-guest');
}
