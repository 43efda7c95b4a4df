// Views: functions from the state to lit-html templates. Values are escaped by lit-html;
// a value inside a fixed sentence sits in <bdi>, so right-to-left text in it (or a
// direction override) cannot reorder the sentence around it.
import { html, nothing } from './vendor/lit-html/lit-html.js';
import { live } from './vendor/lit-html/directives/live.js';
import { appVersion, coreRules } from './bridge.js';
import { conflictCompare, localTime } from './compare.js';
import { hotkeySetting } from './hotkey.js';
import { KEYS, keysTip } from './keys.js';
import { isSet, quickMode } from './store.js';
import { errorText, tr } from './text.js';
import { isDownloaded } from './update_state.js';

// The signed-in user's address, or '' for a guest.
export function userEmail(overview) {
  const user = overview && overview.user;
  return user && isSet(user.email) && user.email !== '' ? String(user.email) : '';
}

// What the editor shows: the unsaved input over the entry it was typed into, else the
// entry as the core sent it; null when nothing is open (or it is on its way).
export function editorCopy(s) {
  if (s.draft) return Object.assign({}, s.draft.base, { title: s.draft.title, body: s.draft.body, tags: s.draft.tags });
  return s.entry;
}

// The core's status is a token, and with "failed" the failure of the last sync or sign-in.
export function failureText(status) {
  return status && status.token === 'failed' && status.error ? errorText(status.error) : null;
}

// Failures that pass by themselves (the service out of reach, busy or slow): the loop tries
// again, and the header says so in a few words; the core's whole text is the detail.
const PASSING_FAILURES = new Set([
  'service-unreachable',
  'sync-timed-out',
  'sync-paused',
  'sync-paused-because',
  'sync-service-answered',
  'answer-too-large',
]);

// A sync's failure in one short line; the core's text where no short one says more.
export function syncFailureLine(error) {
  if (error && PASSING_FAILURES.has(error.code)) {
    return tr('无法连接同步服务，稍后自动重试', 'Cannot reach the sync service — will retry');
  }
  return errorText(error);
}

const MINUTE_MS = 60000;

// How long ago `time` (RFC 3339) was, in a few words: "刚刚", "5 分钟前", "3 小时前", else the
// local date and time.
export function timeAgo(time, now = Date.now()) {
  const at = Date.parse(time);
  if (Number.isNaN(at)) return '';
  const minutes = Math.floor(Math.max(0, now - at) / MINUTE_MS);
  if (minutes < 1) return tr('刚刚', 'just now');
  if (minutes < 60) return tr(`${minutes} 分钟前`, `${minutes} min ago`);
  if (minutes < 24 * 60) return tr(`${Math.floor(minutes / 60)} 小时前`, `${Math.floor(minutes / 60)} h ago`);
  return localTime(time);
}

// The last successful sync, as the header and the failure's detail name it; '' before any.
export function lastSyncText(overview) {
  const at = overview.synced_at;
  if (typeof at !== 'string' || at === '') return '';
  return tr(`上次同步：${timeAgo(at)}`, `Last synced ${timeAgo(at)}`);
}

export function statusText(s) {
  const snapshot = s.overview;
  const failure = failureText(snapshot.status);
  // A guest does not sync: a failure can only be a sign-in that did not complete.
  if (snapshot.owner === 'guest') return failure !== null ? failure : tr('仅保存在本机', 'Saved on this device');
  if (failure !== null) return syncFailureLine(snapshot.status.error);
  const n = snapshot.counts.pending;
  if (n > 0) return tr(html`<bdi>${n}</bdi> 条修改等待同步`, html`<bdi>${n}</bdi> changes waiting to sync`);
  switch (snapshot.status.token) {
    case 'synced': {
      const at = snapshot.synced_at;
      if (typeof at !== 'string' || at === '') return tr('已同步', 'Synced');
      return tr(`已同步 · ${timeAgo(at)}`, `Synced ${timeAgo(at)}`);
    }
    case 'syncing':
      return tr('同步中…', 'Syncing…');
    case 'local':
    case 'pending':
      return tr('等待同步', 'Waiting to sync');
    default:
      return failure !== null ? failure : '';
  }
}

export function exportLabel(s) {
  const n = s.selection.size;
  return tr('导出', 'Export') + (n > 0 ? ' · ' + n : '');
}

function accountButton(s, login) {
  return s.overview.owner === 'guest'
    ? html`<button type="button" data-action="login">${login}</button>`
    : html`<button type="button" data-action="logout">${tr('退出账号', 'Sign out')}</button>`;
}

function sidebar(s) {
  const conflicts = s.overview.counts.conflicts;
  const views = [
    ['library', tr('全部提示词', 'All prompts')],
    ['conflicts', tr('冲突版本', 'Conflicts') + (conflicts > 0 ? ' · ' + conflicts : '')],
    ['trash', tr('回收站', 'Trash')],
    ['settings', tr('设置与备份', 'Settings & backups')],
  ];
  const email = userEmail(s.overview);
  return html`<aside class="sidebar"><div class="brand">Tessary</div><nav aria-label=${tr('资料库导航', 'Library navigation')}>${views.map(
    ([name, label], i) =>
      html`<button type="button" data-view=${name} aria-current=${name === s.view ? 'page' : nothing} aria-keyshortcuts=${'Control+' + (i + 1)} title=${'Ctrl+' + (i + 1)}>${label}</button>`
  )}</nav><button type="button" class="shortcuts-help" data-action="shortcuts" aria-keyshortcuts="F1" title="F1 ?">${tr(
    '键盘快捷键',
    'Keyboard shortcuts'
  )}</button><div class="account"><p>${email || tr('游客 · 无需登录', 'Guest · no account needed')}</p>${accountButton(
    s,
    tr('登录并同步', 'Sign in to sync')
  )}</div></aside>`;
}

function pageTitle(s) {
  if (quickMode) return tr('快速取用', 'Quick copy');
  switch (s.view) {
    case 'settings':
      return tr('设置与备份', 'Settings & backups');
    case 'trash':
      return tr('回收站', 'Trash');
    case 'conflicts':
      return tr('冲突版本', 'Conflicting versions');
    default:
      return tr('提示词库', 'Prompt library');
  }
}

// A failed sync or sign-in offers its whole text (and when the account last synced) on
// demand; the header keeps one short line.
function statusDetail(s) {
  if (quickMode || failureText(s.overview.status) === null) return nothing;
  return html`<button type="button" class="status-detail" data-action="sync-detail">${tr('详情', 'Details')}</button>`;
}

function topbar(s) {
  const button = quickMode
    ? html`<button type="button" data-action="open-main">${tr('完整窗口', 'Full window')}</button>`
    : html`<button type="button" data-action="sync" ?disabled=${s.overview.owner === 'guest'}>${tr('同步', 'Sync')}</button>`;
  const last = s.overview.owner === 'guest' ? '' : lastSyncText(s.overview);
  return html`<header class="topbar"><h1>${pageTitle(s)}</h1><div class="actions"><span class="status" role="status" title=${last || nothing}>${statusText(
    s
  )}</span>${statusDetail(s)}${button}</div></header>`;
}

function notices(s) {
  const snapshot = s.overview;
  const warnings = snapshot.warning.map(errorText).join('\n');
  const warning = warnings ? html`<p class="notice warning" role="alert">${warnings}</p>` : nothing;
  if (snapshot.owner === 'guest' || !(snapshot.guest_count > 0)) return warning;
  const n = html`<bdi>${snapshot.guest_count}</bdi>`;
  return html`${warning}<div class="notice"><span>${tr(
    html`本机有 ${n} 条游客内容，尚未归入账号。`,
    html`There are ${n} guest items on this device.`
  )}</span> <button type="button" data-action="merge-guest">${tr('确认合并到当前账号', 'Merge into this account')}</button></div>`;
}

function sortField(s) {
  const options = [
    ['used', tr('最近使用', 'Recently used')],
    ['edited', tr('最近编辑', 'Recently edited')],
    ['title', tr('标题', 'Title')],
  ];
  return html`<label class="sort"><span>${tr('排序', 'Sort')}</span><select id="sort">${options.map(
    ([value, text]) => html`<option value=${value} .selected=${live(value === s.sortOrder)}>${text}</option>`
  )}</select></label>`;
}

function toolbar(s) {
  return html`<div class="toolbar"><input id="search" type="search" aria-label=${tr('搜索提示词', 'Search prompts')} placeholder=${tr(
    '搜索标题、正文或标签',
    'Search title, content or tags'
  )} .value=${live(s.searchText)} autocomplete="off" aria-keyshortcuts=${quickMode ? nothing : KEYS.search} title=${quickMode
    ? nothing
    : keysTip('search')}>${quickMode
    ? nothing
    : html`${sortField(s)}<button type="button" class="primary" data-action="new" aria-keyshortcuts=${KEYS.new} title=${keysTip('new')}>${tr('新建', 'New prompt')}</button><button type="button" data-action="export-menu">${exportLabel(s)}</button>`}</div>`;
}

function viewNotice(s) {
  if (s.view === 'trash') {
    return html`<p class="notice">${tr(
      '删除的条目保留 30 天。永久删除后无法从资料库恢复。',
      'Deleted items are kept for 30 days. Permanently deleted items cannot be restored from the library.'
    )}</p>`;
  }
  if (s.view === 'conflicts') {
    return html`<p class="notice">${tr(
      '原版本和冲突副本均已保留。可分别查看、编辑合并，或删除不需要的版本；处理后标记为已解决。',
      'Both versions are retained. Review or edit them to merge content, delete an unwanted version, then mark the conflict as resolved.'
    )}</p>`;
  }
  return nothing;
}

function editorStateLine(s, copy) {
  if (s.dirty) return tr('有尚未保存的输入', 'Unsaved input');
  if (copy.id) return tr('内容已保存在本机', 'Saved on this device');
  return tr('保存后可离线使用', 'Save to use offline');
}

function editor(s, visibleCount) {
  const copy = editorCopy(s);
  // The entry is on its way.
  if (!copy && s.selectedId !== null) return nothing;
  // An empty list says what to do already: one empty state, not two.
  if (!copy && visibleCount === 0) return nothing;
  // The trash and the conflicts hold what exists already: nothing is created there.
  if (!copy && s.view !== 'library') {
    return html`<div class="empty"><p class="muted">${s.view === 'trash'
      ? tr('选择一条查看，可恢复或永久删除。', 'Select an item to view, restore or delete it permanently.')
      : tr('选择一条冲突副本，与原版本对比后处理。', 'Select a conflict copy to compare it with the original.')}</p></div>`;
  }
  if (!copy) {
    return html`<div class="empty"><h2>${tr('随时取用，也安心保存', 'Ready to use. Safely saved.')}</h2><p class="muted">${tr(
      '选择一条提示词进行复制或编辑，也可以新建。离线时所有修改都会留在本机。',
      'Select a prompt to copy or edit, or create one. Offline changes stay on this device.'
    )}</p><button type="button" data-action="new">${tr('新建提示词', 'Create a prompt')}</button></div>`;
  }
  const original = isSet(copy.conflict_of) && s.original ? s.original : undefined;
  const when = html`<bdi>${localTime(copy.updated_at)}</bdi>`;
  const note = original
    ? html`<div class="notice conflict-note"><span>${tr('此条为冲突副本。', 'This is a conflict copy.')} ${tr(
        html`修改于 ${when}。`,
        html`Edited ${when}.`
      )}</span> <button type="button" data-original=${copy.conflict_of}>${tr('查看原版本', 'View original')}</button></div>`
    : nothing;
  const inTrash = isSet(copy.deleted_at);
  const buttons = inTrash
    ? html`<button type="button" data-action="restore">${tr('恢复条目', 'Restore')}</button><button type="button" class="danger" data-action="purge">${tr(
        '永久删除',
        'Delete permanently'
      )}</button>`
    : html`<button type="submit" class="primary" aria-keyshortcuts=${KEYS.save} title=${keysTip('save')}>${tr('保存到本机', 'Save locally')}<span class=${s.dirty ? 'dirty-mark' : 'dirty-mark clean'} aria-hidden="true"> *</span></button><button type="button" data-action="copy" aria-keyshortcuts=${KEYS.copy} title=${keysTip('copy')}>${tr(
        '复制正文',
        'Copy content'
      )}</button>${copy.id
        ? html`<button type="button" class="danger" data-action="delete" aria-keyshortcuts=${KEYS.delete} title=${keysTip('delete')}>${tr(
            '移至回收站',
            'Move to trash'
          )}</button>`
        : nothing}${isSet(copy.conflict_of)
        ? html`<button type="button" data-action="resolve">${tr('标记已解决', 'Mark resolved')}</button>`
        : nothing}`;
  return html`${note}<form id="editor-form"><label class="field"><span>${tr('标题', 'Title')}</span><input name="title" maxlength=${coreRules().limits.title} autocomplete="off" ?readonly=${inTrash} .value=${live(
    copy.title
  )}></label><label class="field body-field"><span>${tr('正文', 'Content')}</span><textarea name="body" maxlength=${coreRules().limits.body} required ?readonly=${inTrash} .value=${live(
    copy.body
  )}></textarea></label><label class="field"><span>${tr('标签，用逗号分隔', 'Tags, separated by commas')}</span><input name="tags" autocomplete="off" ?readonly=${inTrash} .value=${live(
    s.draft ? s.draft.tagsText : (copy.tags || []).join(', ')
  )}></label><div class="actions">${buttons}</div><small class="state">${editorStateLine(s, copy)}</small></form>${original
    ? conflictCompare(copy, original)
    : nothing}`;
}

// A select whose options are [value, label] pairs. A stored value outside the list (the
// core keeps what it reads) gets an option of its own, so the control shows what is stored.
function selectField(id, label, options, current) {
  const known = options.some(([value]) => value === current);
  const all = known || !isSet(current) ? options : options.concat([[String(current), String(current)]]);
  const shown = isSet(current) ? String(current) : null;
  return html`<label class="field"><span>${label}</span><select id=${id}>${all.map(
    ([value, text]) => html`<option value=${value} .selected=${live(value === shown)}>${text}</option>`
  )}</select></label>`;
}

function checkField(id, label, checked) {
  return html`<label class="check"><input type="checkbox" id=${id} .checked=${live(checked)}> <span>${label}</span></label>`;
}

function updateButtons(update) {
  const install = update.pending
    ? html`<button type="button" class="primary" data-action="install-update">${isDownloaded(update)
        ? tr('重启并安装更新', 'Restart and install')
        : tr('下载更新', 'Download update')}</button>`
    : nothing;
  return html`<button type="button" data-action="check-update">${tr('检查更新', 'Check for updates')}</button>${install}<button type="button" data-action="downloads">${tr(
    '打开下载页',
    'Open downloads'
  )}</button>`;
}

// A build that cannot install its own updates (a system package) offers no downloading;
// a stored choice of it still shows as what it is.
function updateModes(snapshot, current) {
  const modes = [
    ['download', tr('自动下载，确认安装', 'Download automatically, confirm installation')],
    ['notify', tr('仅提示新版本', 'Notify only')],
    ['manual', tr('仅手动检查', 'Check manually')],
  ];
  return snapshot.update_supported === false && current !== 'download' ? modes.slice(1) : modes;
}

function settingsView(s) {
  const snapshot = s.overview;
  // A choice on its way to the core stays shown: a render before its answer must not
  // flip the control back to the stored value for a moment.
  const settings = Object.assign({}, snapshot.settings, s.settingsSent);
  const email = userEmail(snapshot);
  const update = s.update;
  const status = update.status
    ? tr(update.status[0], update.status[1])
    : tr('安装前备份数据；系统不兼容时保留当前版本。', 'Data is backed up before installation. Incompatible systems keep the current version.');
  return html`<section class="settings" aria-label=${tr('设置与备份', 'Settings & backups')}><div class="setting-group"><h2>${tr(
    '使用习惯',
    'Preferences'
  )}</h2>${checkField('tray', tr('启用菜单栏／系统托盘入口', 'Enable menu bar / system tray'), settings.tray === true)}<small>${tr(
    '启用时关窗继续驻留；关闭时关掉最后一个窗口即退出。',
    'When enabled, closing the window keeps the app running. Otherwise the app exits.'
  )}</small>${hotkeySetting(settings)}<div class="fields">${selectField(
    'theme',
    tr('主题', 'Theme'),
    [
      ['system', tr('跟随系统', 'System')],
      ['light', tr('浅色', 'Light')],
      ['dark', tr('深色', 'Dark')],
    ],
    settings.theme
  )}${selectField(
    'locale',
    tr('语言', 'Language'),
    [
      ['zh', '中文'],
      ['en', 'English'],
    ],
    settings.locale
  )}${selectField(
    'density',
    tr('列表', 'List'),
    [
      ['compact', tr('紧凑', 'Compact')],
      ['comfortable', tr('宽松', 'Comfortable')],
    ],
    settings.density
  )}</div></div><div class="setting-group"><h2>${tr('备份与恢复', 'Backups & recovery')}</h2>${checkField(
    'backup',
    tr('有变化时每日备份，保留最近 30 份', 'Daily backups when content changes; keep the latest 30'),
    settings.backup === true
  )}<p class="path">${snapshot.backup_dir}</p><small>${tr(
    '每份备份包含可直接阅读的 prompts.md 和用于恢复的 restore.json。包含待同步内容、回收站和冲突版本，不包含登录凭据。',
    'Each backup includes readable prompts.md and restore.json. Pending edits, trash and conflicts are included. Login credentials are excluded.'
  )}</small><div class="actions"><button type="button" data-action="choose-backup">${tr('更改位置', 'Change location')}</button><button type="button" data-action="open-backups">${tr(
    '打开备份文件夹',
    'Open backup folder'
  )}</button><button type="button" data-action="backup">${tr('立即备份', 'Back up now')}</button><button type="button" data-action="import-file">${tr(
    '从备份恢复',
    'Restore backup'
  )}</button></div><input type="file" id="import-input" accept=".json,application/json" hidden aria-label=${tr(
    '从备份恢复',
    'Restore backup'
  )}></div><div class="setting-group"><h2>${tr('应用更新', 'App updates')}</h2><div class="fields">${selectField(
    'update_mode',
    tr('更新策略', 'Update policy'),
    updateModes(snapshot, settings.update_mode),
    settings.update_mode
  )}</div><p class="muted" role="status">${status}</p><div class="actions">${updateButtons(update)}</div></div><div class="setting-group"><h2>${tr(
    '当前账号',
    'Account'
  )}</h2><p>${email || tr('游客模式', 'Guest mode')}</p><div class="actions">${accountButton(
    s,
    tr('登录并开启同步', 'Sign in to sync')
  )}<button type="button" data-action="export-menu">${tr('导出全部内容', 'Export all content')}</button></div></div>${aboutGroup(snapshot)}</section>`;
}

function aboutGroup(snapshot) {
  const version = appVersion();
  return html`<div class="setting-group about"><h2>${tr('关于', 'About')}</h2><dl><dt>${tr('版本', 'Version')}</dt><dd>Tessary <bdi>${version ||
    tr('未知', 'unknown')}</bdi></dd><dt>${tr('数据文件夹', 'Data folder')}</dt><dd class="path">${snapshot.data_dir || ''}</dd><dt>${tr(
    '许可',
    'Licence'
  )}</dt><dd>${tr('专有软件，保留所有权利；内含 lit-html（BSD-3-Clause）和 SQLiteCpp（MIT）', 'Proprietary, all rights reserved; includes lit-html (BSD-3-Clause) and SQLiteCpp (MIT)')}</dd></dl></div>`;
}

// The count only where a list is shown.
function footer(visibleCount, listShown) {
  let text;
  if (quickMode) {
    text = tr('点击或按 Enter 复制 · ↑↓ 选择 · Esc 关闭', 'Click or press Enter to copy · ↑↓ to choose · Esc to close');
  } else if (listShown) {
    text = tr(
      html`本机优先 · <bdi>${visibleCount}</bdi> 条可见 · 导出文件无需Tessary即可阅读`,
      html`Local first · <bdi>${visibleCount}</bdi> visible · Exports can be read without this app`
    );
  } else {
    text = tr('本机优先 · 导出文件无需Tessary即可阅读', 'Local first · Exports can be read without this app');
  }
  return html`<footer class="footer">${text}</footer>`;
}

// The whole window. The list's rows are not part of it: list.js renders them into the
// list element, a screenful at a time.
export function appView(s) {
  const visibleCount = s.list && s.list.total !== null ? s.list.total : 0;
  const settings = s.view === 'settings' && !quickMode;
  const columns =
    settings
      ? settingsView(s)
      : html`${toolbar(s)}${viewNotice(s)}<div class="columns"><ul class="list" aria-label=${tr(
          '提示词列表',
          'Prompt list'
        )}></ul><section class="editor" aria-label=${tr('提示词编辑器', 'Prompt editor')}>${editor(s, visibleCount)}</section></div>`;
  return html`<div class="shell">${sidebar(s)}<main id="workspace" class="workspace" tabindex="-1">${topbar(s)}${notices(s)}${columns}${footer(
    visibleCount,
    !settings
  )}</main></div>`;
}
