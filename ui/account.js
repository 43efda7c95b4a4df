// Signing out and taking guest content into the signed-in account.
import { html } from './vendor/lit-html/lit-html.js';
import { mutate } from './actions.js';
import { closeEditor } from './core_data.js';
import { askChoice, confirmChoice, confirmDiscard, paragraph } from './dialogs.js';
import { setState, state } from './store.js';
import { tr } from './text.js';
import { userEmail } from './views.js';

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
