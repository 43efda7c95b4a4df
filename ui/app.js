// Tessary's page: renders the core's snapshot and sends every change through the one
// command `vault`. It keeps nothing of its own beyond what is on screen; every render
// rebuilds the whole screen from the snapshot and the few variables below.
// Runs on Chromium 102 (the desktop program's engine): nothing newer may be used here.
'use strict';

(function () {
  const quickMode = new URLSearchParams(location.search).get('quick') === '1';

  // Page state (one set per window).
  let snapshot = null;
  let view = 'library';
  let searchText = '';
  let selectedId = null;
  const selection = new Set();
  let editCopy = null;
  let dirty = false;
  let saving = false;

  // Update state, driven by the settings panel's update flow.
  let pendingUpdate = null;
  let updateDownloaded = false;
  let updateStatus = null; // [Chinese, English]: the line follows a change of language
  let lastUpdateCheck = 0;
  let checkingUpdate = false;
  let downloadingUpdate = false;
  let installingUpdate = false;

  let syncTimer = null;
  let searchFrame = null; // the frame that renders the latest search text
  let subscribedTo = null; // the bridge object whose vaultChanged we listen to
  let inputCount = 0; // editor inputs so far: tells whether the user typed during a save
  let lastInput = null; // the working copy as the latest input left it

  const SYNC_DELAY_MS = 350;
  const TOAST_MS = 6500;
  const PREVIEW_UNITS = 180;
  const TAG_SEPARATORS = /[,，、]/;

  // ---- text --------------------------------------------------------------------------

  function tr(zh, en) {
    return snapshot && snapshot.settings && snapshot.settings.locale === 'en' ? en : zh;
  }

  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function escapeHtml(value) {
    const text = value === null || value === undefined ? '' : String(value);
    return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
  }

  // A core error is its own text; an error of the page shows as "Error: message".
  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error instanceof Error) return 'Error: ' + error.message;
    return String(error);
  }

  function isSet(value) {
    return value !== null && value !== undefined;
  }

  // ---- the bridge to the core ----------------------------------------------------------

  let bridge = null; // promise of the published object
  let updater = null; // the shell's updater, published beside the vault
  const unanswered = new Set(); // reject functions of calls still waiting

  // The desktop program provides qt.webChannelTransport; the page harness serves the same
  // channel over a WebSocket on the page's own origin.
  function connectBridge() {
    if (bridge) return bridge;
    bridge = new Promise((resolve, reject) => {
      if (typeof QWebChannel !== 'function') {
        reject(new Error('QWebChannel is not available'));
        return;
      }
      const published = (channel) => {
        if (channel.objects.vault) {
          updater = channel.objects.updater || null;
          resolve(channel.objects.vault);
        } else {
          reject(new Error('the bridge object "vault" is not published'));
        }
      };
      if (window.qt && window.qt.webChannelTransport) {
        new QWebChannel(window.qt.webChannelTransport, published);
        return;
      }
      const socket = new WebSocket('ws://' + location.host + '/bridge');
      let opened = false;
      socket.addEventListener('open', () => {
        opened = true;
        new QWebChannel(socket, published);
      });
      socket.addEventListener('close', () => {
        bridge = null;
        const lost = new Error(tr('与资料库的连接已断开', 'The connection to the library was lost'));
        if (!opened) reject(lost);
        for (const rejectCall of unanswered) rejectCall(lost);
        unanswered.clear();
      });
    });
    bridge.catch(() => {
      bridge = null;
    });
    return bridge;
  }

  function callVault(action, payload) {
    return connectBridge().then(
      (vault) =>
        new Promise((resolve, reject) => {
          unanswered.add(reject);
          const text = JSON.stringify(payload === undefined ? null : payload);
          vault.vault(action, text, (answer) => {
            unanswered.delete(reject);
            openEnvelope(answer, resolve, reject);
          });
        })
    );
  }

  // Every answer of the bridge is {"ok": value} or {"error": text}.
  function openEnvelope(answer, resolve, reject) {
    let envelope;
    try {
      envelope = JSON.parse(answer);
    } catch (error) {
      reject(error);
      return;
    }
    if (Object.prototype.hasOwnProperty.call(envelope, 'error')) reject(String(envelope.error));
    else resolve(envelope.ok);
  }

  // One operation of the shell's updater: check, download, install, release or restart.
  function callUpdater(method, ...args) {
    return connectBridge().then(
      () =>
        new Promise((resolve, reject) => {
          if (!updater || typeof updater[method] !== 'function') {
            reject(new Error('the bridge object "updater" is not published'));
            return;
          }
          unanswered.add(reject);
          updater[method](...args, (answer) => {
            unanswered.delete(reject);
            openEnvelope(answer, resolve, reject);
          });
        })
    );
  }

  // ---- small helpers -------------------------------------------------------------------

  function findEntry(id) {
    if (!snapshot) return undefined;
    return snapshot.entries.find((e) => e.id === id);
  }

  function deepCopy(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function blankPrompt() {
    return {
      id: '',
      title: '',
      body: '',
      tags: [],
      created_at: '',
      updated_at: '',
      revision: 0,
      deleted_at: null,
      purged_at: null,
      conflict_of: null,
    };
  }

  // Tags from the tag field: split on the three comma characters, trimmed, empty pieces
  // dropped; `unique` also drops repeats, keeping the first.
  function splitTags(text, unique) {
    const pieces = text
      .split(TAG_SEPARATORS)
      .map((t) => t.trim())
      .filter((t) => t !== '');
    return unique ? Array.from(new Set(pieces)) : pieces;
  }

  function pendingCount() {
    return snapshot.entries.filter((e) => e.operation_id).length;
  }

  function userEmail() {
    const user = snapshot && snapshot.user;
    return user && isSet(user.email) && user.email !== '' ? String(user.email) : '';
  }

  function showToast(text) {
    for (const old of document.querySelectorAll('.toast')) old.remove();
    const toast = document.createElement('div');
    toast.className = 'toast';
    toast.setAttribute('role', 'status');
    toast.textContent = text;
    document.body.appendChild(toast);
    setTimeout(() => toast.remove(), TOAST_MS);
  }

  function showError(error) {
    showToast(errorText(error));
  }

  // ---- what the screen shows -----------------------------------------------------------

  function statusText() {
    if (!snapshot) return '';
    if (snapshot.owner === 'guest') return tr('仅保存在本机', 'Saved on this device');
    const n = pendingCount();
    if (n > 0) return tr(`${n} 条修改等待同步`, `${n} changes waiting to sync`);
    switch (snapshot.status) {
      case 'synced':
        return tr('已同步', 'Synced');
      case 'syncing':
        return tr('同步中…', 'Syncing…');
      case 'local':
        return tr('等待同步', 'Waiting to sync');
      default:
        return snapshot.status;
    }
  }

  // The lower-cased text a search looks in, made once per entry of a snapshot: lower-casing
  // a large library of non-Latin text on every keystroke would cost most of its time.
  const searchable = new WeakMap();

  function searchableText(entry) {
    let text = searchable.get(entry);
    if (text === undefined) {
      text = [entry.title, entry.body].concat(entry.tags).join('\n').toLowerCase();
      searchable.set(entry, text);
    }
    return text;
  }

  function visibleEntries() {
    const needle = searchText.toLowerCase();
    return snapshot.entries.filter((e) => {
      if (isSet(e.purged_at)) return false;
      if (view === 'trash' ? !isSet(e.deleted_at) : isSet(e.deleted_at)) return false;
      if (view === 'conflicts' && !isSet(e.conflict_of)) return false;
      return needle === '' || searchableText(e).includes(needle);
    });
  }

  function conflictCount() {
    return snapshot.entries.filter(
      (e) => isSet(e.conflict_of) && !isSet(e.deleted_at) && !isSet(e.purged_at)
    ).length;
  }

  const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');

  function applyTheme() {
    const settings = snapshot.settings;
    let theme = settings.theme;
    if (theme === 'system') theme = darkScheme.matches ? 'dark' : 'light';
    document.documentElement.setAttribute('data-theme', theme);
    document.documentElement.setAttribute('lang', settings.locale === 'zh' ? 'zh-CN' : 'en');
  }

  function exportLabel() {
    return tr('导出', 'Export') + (selection.size > 0 ? ' · ' + selection.size : '');
  }

  // ---- render --------------------------------------------------------------------------

  function renderSidebar() {
    const conflicts = conflictCount();
    const views = [
      ['library', tr('全部提示词', 'All prompts')],
      ['conflicts', tr('冲突版本', 'Conflicts') + (conflicts > 0 ? ' · ' + conflicts : '')],
      ['trash', tr('回收站', 'Trash')],
      ['settings', tr('设置与备份', 'Settings & backups')],
    ];
    const nav = views
      .map(
        ([name, label]) =>
          `<button type="button" data-view="${name}"${name === view ? ' aria-current="page"' : ''}>${label}</button>`
      )
      .join('');
    const email = userEmail();
    const account =
      snapshot.owner === 'guest'
        ? `<button type="button" data-action="login">${tr('登录并同步', 'Sign in to sync')}</button>`
        : `<button type="button" data-action="logout">${tr('退出账号', 'Sign out')}</button>`;
    return (
      '<aside class="sidebar">' +
      '<div class="brand">Tessary</div>' +
      `<nav aria-label="${tr('资料库导航', 'Library navigation')}">${nav}</nav>` +
      '<div class="account">' +
      `<p>${email ? escapeHtml(email) : tr('游客 · 无需登录', 'Guest · no account needed')}</p>` +
      account +
      '</div></aside>'
    );
  }

  function pageTitle() {
    if (quickMode) return tr('快速取用', 'Quick copy');
    switch (view) {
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

  function renderTopbar() {
    const button = quickMode
      ? `<button type="button" data-action="open-main">${tr('完整窗口', 'Full window')}</button>`
      : `<button type="button" data-action="sync"${snapshot.owner === 'guest' ? ' disabled' : ''}>${tr('同步', 'Sync')}</button>`;
    return (
      '<header class="topbar">' +
      `<h1>${pageTitle()}</h1>` +
      `<div class="actions"><span class="status" role="status">${escapeHtml(statusText())}</span>${button}</div>` +
      '</header>'
    );
  }

  function renderNotices() {
    let html = '';
    if (snapshot.warning) {
      html += `<p class="notice warning" role="alert">${escapeHtml(snapshot.warning)}</p>`;
    }
    if (snapshot.owner !== 'guest' && snapshot.guest_count > 0) {
      const n = escapeHtml(snapshot.guest_count);
      html +=
        '<div class="notice">' +
        `<span>${tr(`本机有 ${n} 条游客内容，尚未归入账号。`, `There are ${n} guest items on this device.`)}</span> ` +
        `<button type="button" data-action="merge-guest">${tr('确认合并到当前账号', 'Merge into this account')}</button>` +
        '</div>';
    }
    return html;
  }

  function renderToolbar() {
    let html =
      '<div class="toolbar">' +
      `<input id="search" type="search" aria-label="${tr('搜索提示词', 'Search prompts')}"` +
      ` placeholder="${tr('搜索标题、正文或标签', 'Search title, content or tags')}"` +
      ` value="${escapeHtml(searchText)}" autocomplete="off">`;
    if (!quickMode) {
      html +=
        `<button type="button" class="primary" data-action="new">${tr('新建', 'New prompt')}</button>` +
        `<button type="button" data-action="export-menu">${exportLabel()}</button>`;
    }
    return html + '</div>';
  }

  function renderViewNotice() {
    if (view === 'trash') {
      return `<p class="notice">${tr(
        '删除的条目保留 30 天。永久删除后无法从资料库恢复。',
        'Deleted items are kept for 30 days. Permanently deleted items cannot be restored from the library.'
      )}</p>`;
    }
    if (view === 'conflicts') {
      return `<p class="notice">${tr(
        '原版本和冲突副本均已保留。可分别查看、编辑合并，或删除不需要的版本；处理后标记为已解决。',
        'Both versions are retained. Review or edit them to merge content, delete an unwanted version, then mark the conflict as resolved.'
      )}</p>`;
    }
    return '';
  }

  // The first PREVIEW_UNITS UTF-16 code units, without a half of a surrogate pair at the end.
  function preview(body) {
    const text = body === null || body === undefined ? '' : String(body);
    if (text.length <= PREVIEW_UNITS) return text;
    const last = text.charCodeAt(PREVIEW_UNITS - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? PREVIEW_UNITS - 1 : PREVIEW_UNITS);
  }

  function renderRows(entries) {
    if (entries.length === 0) {
      let heading;
      if (searchText !== '') heading = tr('没有匹配的提示词', 'No matching prompts');
      else if (view === 'trash') heading = tr('回收站为空', 'Trash is empty');
      else if (view === 'conflicts') heading = tr('没有待处理冲突', 'No unresolved conflicts');
      else heading = tr('留住下一次会用到的提示词', 'Keep a prompt for next time');
      const line =
        view === 'library' && searchText === ''
          ? tr('无需登录，先在这里写下第一条。内容会保存到本机。', 'Start with your first prompt. It is saved on this device without an account.')
          : tr('试试其他关键词，或返回全部提示词。', 'Try another search or return to all prompts.');
      return `<li class="empty"><h2>${heading}</h2><p class="muted">${line}</p></li>`;
    }
    // Fixed texts once, not per row: a render of 10,000 rows must stay quick.
    const untitled = tr('无标题', 'Untitled');
    const select = tr('选择', 'Select');
    const conflictCopy = tr('冲突副本 · ', 'Conflict copy · ');
    const pending = ' · ' + tr('待同步', 'Pending');
    const parts = [];
    for (const e of entries) {
      const id = escapeHtml(e.id);
      const title = e.title ? escapeHtml(e.title) : untitled;
      const small =
        (isSet(e.conflict_of) ? conflictCopy : '') +
        (e.tags || []).join(' · ') +
        (e.operation_id ? pending : '');
      parts.push(
        `<li class="row${e.id === selectedId ? ' active' : ''}">` +
          (quickMode
            ? ''
            : `<input type="checkbox" data-select="${id}"${selection.has(e.id) ? ' checked' : ''} aria-label="${select} ${title}">`) +
          `<button type="button" data-id="${id}"><strong>${title}</strong>` +
          `<p>${escapeHtml(preview(e.body))}</p><small>${escapeHtml(small)}</small></button></li>`
      );
    }
    return parts.join('');
  }

  function editorStateLine() {
    if (dirty) return tr('有尚未保存的输入', 'Unsaved input');
    if (editCopy.id) return tr('内容已保存在本机', 'Saved on this device');
    return tr('保存后可离线使用', 'Save to use offline');
  }

  function renderEditor() {
    if (!editCopy) {
      return (
        '<div class="empty">' +
        `<h2>${tr('随时取用，也安心保存', 'Ready to use. Safely saved.')}</h2>` +
        `<p class="muted">${tr(
          '选择一条提示词进行复制或编辑，也可以新建。离线时所有修改都会留在本机。',
          'Select a prompt to copy or edit, or create one. Offline changes stay on this device.'
        )}</p>` +
        `<button type="button" data-action="new">${tr('新建提示词', 'Create a prompt')}</button>` +
        '</div>'
      );
    }
    let html = '';
    if (isSet(editCopy.conflict_of) && findEntry(editCopy.conflict_of)) {
      html +=
        '<div class="notice conflict-note">' +
        `<span>${tr('此条为冲突副本。', 'This is a conflict copy.')}</span> ` +
        `<button type="button" data-original="${escapeHtml(editCopy.conflict_of)}">${tr('查看原版本', 'View original')}</button>` +
        '</div>';
    }
    const inTrash = isSet(editCopy.deleted_at);
    let buttons;
    if (inTrash) {
      buttons =
        `<button type="button" data-action="restore">${tr('恢复条目', 'Restore')}</button>` +
        `<button type="button" class="danger" data-action="purge">${tr('永久删除', 'Delete permanently')}</button>`;
    } else {
      buttons =
        `<button type="submit" class="primary">${tr('保存到本机', 'Save locally')}${dirty ? ' *' : ''}</button>` +
        `<button type="button" data-action="copy">${tr('复制正文', 'Copy content')}</button>`;
      if (editCopy.id) {
        buttons += `<button type="button" class="danger" data-action="delete">${tr('移至回收站', 'Move to trash')}</button>`;
      }
      if (isSet(editCopy.conflict_of)) {
        buttons += `<button type="button" data-action="resolve">${tr('标记已解决', 'Mark resolved')}</button>`;
      }
    }
    // The line feed after <textarea> is eaten by the HTML parser, so a body that itself
    // starts with one keeps it.
    html +=
      '<form id="editor-form">' +
      `<label class="field"><span>${tr('标题', 'Title')}</span>` +
      `<input name="title" maxlength="200" autocomplete="off" value="${escapeHtml(editCopy.title)}"></label>` +
      `<label class="field body-field"><span>${tr('正文', 'Content')}</span>` +
      `<textarea name="body" maxlength="50000" required${inTrash ? ' readonly' : ''}>\n${escapeHtml(editCopy.body)}</textarea></label>` +
      `<label class="field"><span>${tr('标签，用逗号分隔', 'Tags, separated by commas')}</span>` +
      `<input name="tags" autocomplete="off" value="${escapeHtml((editCopy.tags || []).join(', '))}"></label>` +
      `<div class="actions">${buttons}</div>` +
      `<small class="state">${editorStateLine()}</small>` +
      '</form>';
    return html;
  }

  function option(value, label, current) {
    return `<option value="${escapeHtml(value)}"${value === current ? ' selected' : ''}>${escapeHtml(label)}</option>`;
  }

  // A select whose options are [value, label] pairs. A stored value outside the list (the
  // core keeps what it reads) gets an option of its own, so the control shows what is stored.
  function selectField(id, label, options, current) {
    const known = options.some(([value]) => value === current);
    const extra = known || !isSet(current) ? '' : option(String(current), String(current), String(current));
    return (
      `<label class="field"><span>${label}</span><select id="${id}">` +
      options.map(([value, text]) => option(value, text, current)).join('') +
      extra +
      '</select></label>'
    );
  }

  function checkField(id, label, checked) {
    return `<label class="check"><input type="checkbox" id="${id}"${checked ? ' checked' : ''}> <span>${label}</span></label>`;
  }

  function updateButtons() {
    let html = `<button type="button" data-action="check-update">${tr('检查更新', 'Check for updates')}</button>`;
    if (pendingUpdate) {
      const label = updateDownloaded ? tr('重启并安装更新', 'Restart and install') : tr('下载更新', 'Download update');
      html += `<button type="button" class="primary" data-action="install-update">${label}</button>`;
    }
    return html + `<button type="button" data-action="downloads">${tr('打开下载页', 'Open downloads')}</button>`;
  }

  // The settings view: preferences, backups, updates and the account, each control showing
  // the value the snapshot holds.
  function renderSettings() {
    const settings = snapshot.settings;
    const email = userEmail();
    const account =
      snapshot.owner === 'guest'
        ? `<button type="button" data-action="login">${tr('登录并开启同步', 'Sign in to sync')}</button>`
        : `<button type="button" data-action="logout">${tr('退出账号', 'Sign out')}</button>`;
    const status = updateStatus
      ? tr(updateStatus[0], updateStatus[1])
      : tr(
          '安装前备份数据；系统不兼容时保留当前版本。',
          'Data is backed up before installation. Incompatible systems keep the current version.'
        );
    return (
      `<section class="settings" aria-label="${tr('设置与备份', 'Settings & backups')}">` +
      '<div class="setting-group">' +
      `<h2>${tr('使用习惯', 'Preferences')}</h2>` +
      checkField('tray', tr('启用菜单栏／系统托盘入口', 'Enable menu bar / system tray'), settings.tray === true) +
      `<small>${tr(
        '启用时关窗继续驻留；关闭时关掉最后一个窗口即退出。',
        'When enabled, closing the window keeps the app running. Otherwise the app exits.'
      )}</small>` +
      '<div class="fields">' +
      selectField(
        'theme',
        tr('主题', 'Theme'),
        [
          ['system', tr('跟随系统', 'System')],
          ['light', tr('浅色', 'Light')],
          ['dark', tr('深色', 'Dark')],
        ],
        settings.theme
      ) +
      selectField(
        'locale',
        tr('语言', 'Language'),
        [
          ['zh', '中文'],
          ['en', 'English'],
        ],
        settings.locale
      ) +
      '</div></div>' +
      '<div class="setting-group">' +
      `<h2>${tr('备份与恢复', 'Backups & recovery')}</h2>` +
      checkField(
        'backup',
        tr('有变化时每日备份，保留最近 30 份', 'Daily backups when content changes; keep the latest 30'),
        settings.backup === true
      ) +
      `<p class="path">${escapeHtml(snapshot.backup_dir)}</p>` +
      `<small>${tr(
        '每份备份包含可直接阅读的 prompts.md 和用于恢复的 restore.json。包含待同步内容、回收站和冲突版本，不包含登录凭据。',
        'Each backup includes readable prompts.md and restore.json. Pending edits, trash and conflicts are included. Login credentials are excluded.'
      )}</small>` +
      '<div class="actions">' +
      `<button type="button" data-action="choose-backup">${tr('更改位置', 'Change location')}</button>` +
      `<button type="button" data-action="open-backups">${tr('打开备份文件夹', 'Open backup folder')}</button>` +
      `<button type="button" data-action="backup">${tr('立即备份', 'Back up now')}</button>` +
      `<button type="button" data-action="import-file">${tr('从备份恢复', 'Restore backup')}</button>` +
      '</div>' +
      `<input type="file" id="import-input" accept=".json,application/json" hidden aria-label="${tr('从备份恢复', 'Restore backup')}">` +
      '</div>' +
      '<div class="setting-group">' +
      `<h2>${tr('应用更新', 'App updates')}</h2>` +
      '<div class="fields">' +
      selectField(
        'update_mode',
        tr('更新策略', 'Update policy'),
        [
          ['download', tr('自动下载，确认安装', 'Download automatically, confirm installation')],
          ['notify', tr('仅提示新版本', 'Notify only')],
          ['manual', tr('仅手动检查', 'Check manually')],
        ],
        settings.update_mode
      ) +
      '</div>' +
      `<p class="muted" role="status">${escapeHtml(status)}</p>` +
      `<div class="actions">${updateButtons()}</div>` +
      '</div>' +
      '<div class="setting-group">' +
      `<h2>${tr('当前账号', 'Account')}</h2>` +
      `<p>${email ? escapeHtml(email) : tr('游客模式', 'Guest mode')}</p>` +
      `<div class="actions">${account}` +
      `<button type="button" data-action="export-menu">${tr('导出全部内容', 'Export all content')}</button></div>` +
      '</div></section>'
    );
  }

  function renderFooter(visibleCount) {
    const text = quickMode
      ? tr('点击提示词即可复制。', 'Click a prompt to copy it.')
      : tr('本机优先 · ', 'Local first · ') +
        visibleCount +
        ' ' +
        tr('条可见', 'visible') +
        ' · ' +
        tr('导出文件无需Tessary即可阅读', 'Exports can be read without this app');
    return `<footer class="footer">${text}</footer>`;
  }

  function renderWorkspace() {
    const entries = visibleEntries();
    let html = renderTopbar() + renderNotices();
    if (view === 'settings' && !quickMode) {
      html += renderSettings();
    } else {
      html +=
        renderToolbar() +
        renderViewNotice() +
        '<div class="columns">' +
        `<ul class="list" aria-label="${tr('提示词列表', 'Prompt list')}">${renderRows(entries)}</ul>` +
        `<section class="editor" aria-label="${tr('提示词编辑器', 'Prompt editor')}">${renderEditor()}</section>` +
        '</div>';
    }
    return html + renderFooter(entries.length);
  }

  // A render replaces every element; what had the focus, where the caret was and how far
  // the list and the editor were scrolled carry over to the rebuilt ones.
  const FOCUS_KEYS = ['data-view', 'data-action', 'data-id', 'data-select', 'data-original'];

  function rememberPlace(app) {
    const place = { view, selectedId, focus: null };
    const list = app.querySelector('.list');
    const editor = app.querySelector('.editor');
    const body = app.querySelector('#editor-form textarea');
    place.listTop = list ? list.scrollTop : 0;
    place.editorTop = editor ? editor.scrollTop : 0;
    place.bodyTop = body ? body.scrollTop : 0;
    const el = document.activeElement;
    if (!el || el === app || !app.contains(el)) return place;
    let selector = null;
    if (el.id) selector = '#' + CSS.escape(el.id);
    else if (el.name && el.form && el.form.id) selector = `#${CSS.escape(el.form.id)} [name="${CSS.escape(el.name)}"]`;
    else {
      const key = FOCUS_KEYS.find((k) => el.hasAttribute(k));
      if (key) selector = `[${key}="${CSS.escape(el.getAttribute(key))}"]`;
    }
    if (!selector) return place;
    const index = Array.prototype.indexOf.call(app.querySelectorAll(selector), el);
    const caret =
      (el.tagName === 'TEXTAREA' || el.type === 'text' || el.type === 'search') && typeof el.selectionStart === 'number'
        ? [el.selectionStart, el.selectionEnd, el.selectionDirection]
        : null;
    place.focus = { selector, index, caret };
    return place;
  }

  function restorePlace(app, place) {
    if (place.view === view) {
      const list = app.querySelector('.list');
      if (list && place.listTop) list.scrollTop = place.listTop;
    }
    if (place.view === view && place.selectedId === selectedId) {
      const editor = app.querySelector('.editor');
      const body = app.querySelector('#editor-form textarea');
      if (editor && place.editorTop) editor.scrollTop = place.editorTop;
      if (body && place.bodyTop) body.scrollTop = place.bodyTop;
    }
    if (!place.focus) return;
    const found = app.querySelectorAll(place.focus.selector);
    const el = found[place.focus.index] || found[0];
    if (!el) return;
    el.focus({ preventScroll: true });
    if (place.focus.caret && typeof el.setSelectionRange === 'function') {
      try {
        el.setSelectionRange(place.focus.caret[0], place.focus.caret[1], place.focus.caret[2]);
      } catch (ignored) {
        // an input type without a caret
      }
    }
  }

  function render() {
    if (!snapshot) return;
    applyTheme();
    const app = document.getElementById('app');
    const place = rememberPlace(app);
    app.innerHTML =
      '<div class="shell">' +
      renderSidebar() +
      `<main id="workspace" class="workspace" tabindex="-1">${renderWorkspace()}</main>` +
      '</div>';
    bindHandlers(app);
    restorePlace(app, place);
  }

  // ---- dialogs -------------------------------------------------------------------------

  let dialogCount = 0;

  // Shows a modal dialog and resolves with the value of the choice clicked, or "cancel"
  // for Escape. It resolves once; clicks anywhere else, the backdrop included, do nothing.
  function askChoice(title, bodyHtml, choices) {
    return new Promise((resolve) => {
      const dialog = document.createElement('dialog');
      const headingId = 'dialog-title-' + ++dialogCount;
      dialog.setAttribute('aria-labelledby', headingId);
      dialog.innerHTML =
        `<h2 id="${headingId}">${escapeHtml(title)}</h2>` +
        bodyHtml +
        '<div class="actions">' +
        choices
          .map(([value, label]) => `<button type="button" data-choice="${escapeHtml(value)}">${escapeHtml(label)}</button>`)
          .join('') +
        '</div>';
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
        answer('cancel');
      });
      // Closed some other way (a close request the engine does not let us refuse).
      dialog.addEventListener('close', () => answer('cancel'));
      dialog.addEventListener('click', (event) => {
        const button = event.target.closest('[data-choice]');
        if (button && dialog.contains(button)) answer(button.getAttribute('data-choice'));
      });
      document.body.appendChild(dialog);
      dialog.showModal();
    });
  }

  function paragraph(text) {
    return `<p>${escapeHtml(text)}</p>`;
  }

  // A question with "cancel" and one way forward: true when the user takes it.
  async function confirmChoice(title, text, value, label) {
    const choice = await askChoice(title, paragraph(text), [
      ['cancel', tr('取消', 'Cancel')],
      [value, label],
    ]);
    return choice === value;
  }

  function confirmDiscard() {
    if (!dirty) return Promise.resolve(true);
    return askChoice(tr('放弃未保存的输入？', 'Discard unsaved input?'), paragraph(tr('已保存的内容不受影响。', 'Saved content is retained.')), [
      ['cancel', tr('继续编辑', 'Keep editing')],
      ['discard', tr('放弃输入', 'Discard')],
    ]).then((choice) => choice === 'discard');
  }

  // ---- snapshots -----------------------------------------------------------------------

  // The working copy follows the new snapshot unless it holds unsaved input.
  function followSelected() {
    if (dirty || selectedId === null) return;
    const entry = findEntry(selectedId);
    editCopy = entry ? deepCopy(entry) : null;
  }

  async function selectEntry(id) {
    if (!(await confirmDiscard())) return;
    const entry = findEntry(id);
    selectedId = id;
    editCopy = entry ? deepCopy(entry) : null;
    dirty = false;
    render();
  }

  async function refresh() {
    snapshot = await callVault('snapshot');
    followSelected();
    if (!dirty) render();
  }

  async function mutate(action, payload) {
    snapshot = await callVault(action, payload);
    dirty = false;
    if (selectedId !== null) {
      const entry = findEntry(selectedId);
      editCopy = entry ? deepCopy(entry) : null;
    }
    render();
    if (snapshot.owner !== 'guest') scheduleSync();
  }

  function scheduleSync() {
    clearTimeout(syncTimer);
    syncTimer = setTimeout(async () => {
      syncTimer = null;
      try {
        snapshot = await callVault('sync');
        followSelected();
        render();
      } catch (error) {
        try {
          await refresh();
        } catch (ignored) {
          // the sync's own error is the one to show
        }
        showError(error);
      }
    }, SYNC_DELAY_MS);
  }

  // ---- editor --------------------------------------------------------------------------

  function trackInput(form) {
    dirty = true;
    inputCount += 1;
    editCopy = Object.assign({}, editCopy, {
      title: form.elements.title.value,
      body: form.elements.body.value,
      tags: splitTags(form.elements.tags.value, false),
    });
    lastInput = editCopy;
    form.querySelector('.state').textContent = tr('有尚未保存的输入', 'Unsaved input');
  }

  async function saveEditor(event) {
    event.preventDefault();
    if (saving) return;
    saving = true;
    try {
      const form = event.currentTarget;
      const payload = Object.assign({}, editCopy, {
        title: form.elements.title.value.trim(),
        body: form.elements.body.value.trim(),
        tags: splitTags(form.elements.tags.value, true),
      });
      const known = new Set(snapshot.entries.map((e) => e.id));
      const inputsBefore = inputCount;
      await mutate('save', payload);
      const typed = inputCount !== inputsBefore ? lastInput : null;
      if (payload.id === '') {
        const created = snapshot.entries.find((e) => !known.has(e.id));
        if (created) {
          selectedId = created.id;
          editCopy = deepCopy(created);
          render();
        }
      }
      if (typed && editCopy) {
        // Input made while the save was under way is not part of it: keep it, unsaved.
        editCopy = Object.assign(editCopy, { title: typed.title, body: typed.body, tags: typed.tags });
        dirty = true;
        render();
      }
      showToast(tr('已保存到本机', 'Saved locally'));
    } catch (error) {
      showError(error);
    } finally {
      saving = false;
    }
  }

  async function entryAction(action) {
    if (!editCopy || !editCopy.id) return;
    const id = editCopy.id;
    if (dirty && !(await confirmDiscard())) return;
    if (
      action === 'purge' &&
      !(await confirmChoice(
        tr('永久删除此条目？', 'Permanently delete this item?'),
        tr(
          '联网后会同步到其他设备，无法从回收站恢复。已有导出和备份不受影响。',
          'This syncs to other devices and cannot be undone from trash. Existing exports and backups are retained.'
        ),
        'delete',
        tr('永久删除', 'Delete permanently')
      ))
    ) {
      return;
    }
    await mutate(action, { id });
    selectedId = null;
    editCopy = null;
    render();
  }

  async function writeClipboard(text) {
    if (!navigator.clipboard) throw new Error(tr('无法使用剪贴板', 'The clipboard is not available'));
    await navigator.clipboard.writeText(text);
    showToast(tr('已复制', 'Copied'));
  }

  async function newEntry() {
    if (!(await confirmDiscard())) return;
    view = 'library';
    selectedId = null;
    editCopy = blankPrompt();
    dirty = false;
    render();
    const title = document.querySelector('#editor-form [name="title"]');
    if (title) title.focus();
  }

  async function navigate(target) {
    if (!(await confirmDiscard())) return;
    view = target;
    searchText = '';
    selectedId = null;
    editCopy = null;
    dirty = false;
    selection.clear();
    render();
  }

  async function rowClicked(id) {
    if (!quickMode) {
      await selectEntry(id);
      return;
    }
    const entry = findEntry(id);
    if (entry) await writeClipboard(entry.body);
  }

  // ---- library actions -----------------------------------------------------------------

  async function exportDialog() {
    const n = selection.size;
    const text =
      n > 0
        ? tr(`将导出选中的 ${n} 条。`, `Export ${n} selected items.`)
        : tr(
            '将导出全部内容，包括回收站和冲突副本，不受搜索条件影响。',
            'Export all content, including trash and conflicts, regardless of the search filter.'
          );
    const choice = await askChoice(tr('导出文本', 'Export text'), paragraph(text), [
      ['cancel', tr('取消', 'Cancel')],
      ['md', 'Markdown (.md)'],
      ['txt', tr('纯文本 (.txt)', 'Plain text (.txt)')],
    ]);
    if (choice === 'cancel') return;
    const result = await callVault('export', { ids: Array.from(selection), format: choice });
    if (result && result.saved === true) showToast(tr('已导出', 'Exported'));
  }

  async function signOutDialog() {
    if (!(await confirmDiscard())) return;
    const n = pendingCount();
    let body = paragraph(
      tr(
        '默认保留本机内容，退出后隐藏；重新登录同一账号后可访问。',
        'Local content is retained and hidden until you sign in to the same account.'
      )
    );
    if (n > 0) {
      body += paragraph(
        tr(
          `有 ${n} 条修改尚未同步。清除会丢失这些修改，请先备份。`,
          `${n} changes are not synced. Clearing local data will discard them. Back up first.`
        )
      );
    }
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
    selectedId = null;
    editCopy = null;
    dirty = false;
    selection.clear();
    try {
      await mutate('logout', { clear: choice === 'clear' });
    } catch (error) {
      render();
      throw error;
    }
  }

  async function mergeDialog() {
    const n = snapshot.guest_count;
    const email = userEmail();
    const merge = await confirmChoice(
      tr('合并游客内容？', 'Merge guest content?'),
      tr(
        `将 ${n} 条内容归入 ${email} 并同步；账号原有内容会保留。`,
        `Move ${n} guest items into ${email} and sync. Existing account content is retained.`
      ),
      'merge',
      tr('确认合并', 'Merge')
    );
    if (merge) await mutate('merge-guest');
  }

  async function manualSync() {
    let failed = false;
    let failure;
    try {
      snapshot = await callVault('sync');
    } catch (error) {
      failed = true;
      failure = error;
    }
    try {
      await refresh();
    } catch (error) {
      if (!failed) {
        failed = true;
        failure = error;
      }
    }
    if (failed) showError(failure);
  }

  // ---- settings and backups ------------------------------------------------------------

  const SETTING_CONTROLS = ['tray', 'theme', 'locale', 'backup', 'update_mode'];
  // Large enough for the backup of any library the program keeps (about 350,000 entries of
  // typical size), and below the longest text the engine can hold, so the file can still be
  // read as one text.
  const MAX_RESTORE_BYTES = 500 * 1024 * 1024;
  // The most records one import call takes; a larger backup goes in parts.
  const RESTORE_PART = 10000;
  const PREVIEW_TITLES = 12;

  // The whole record goes to the core with one key replaced; a refused value leaves the
  // stored one, which the render after the failure shows again.
  async function changeSetting(control) {
    const key = control.id;
    const value = control.type === 'checkbox' ? control.checked : control.value;
    const next = Object.assign({}, snapshot.settings, { [key]: value });
    try {
      await mutate('settings', next);
    } catch (error) {
      render();
      throw error;
    }
    if (key === 'update_mode') checkForUpdate(false);
  }

  async function backupNow() {
    const result = await callVault('backup');
    showToast(tr('备份已保存：', 'Backup saved: ') + result.path);
  }

  async function chooseBackupFolder() {
    snapshot = await callVault('choose-backup');
    render();
  }

  function chooseRestoreFile() {
    const input = document.getElementById('import-input');
    if (input) input.click();
  }

  function sameText(a, b) {
    return (isSet(a) ? a : null) === (isSet(b) ? b : null);
  }

  function sameTags(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((tag, i) => tag === b[i]);
  }

  // The rule the core restores by: only title, body, tags (in order) and trash state count.
  function sameContent(record, entry) {
    return (
      record.title === entry.title &&
      record.body === entry.body &&
      sameText(record.deleted_at, entry.deleted_at) &&
      sameTags(record.tags, entry.tags)
    );
  }

  function readBackup(text) {
    const parsed = JSON.parse(text);
    if (
      parsed === null ||
      typeof parsed !== 'object' ||
      parsed.format !== 'mirabo-vault' ||
      parsed.version !== 1 ||
      !Array.isArray(parsed.prompts)
    ) {
      throw new Error(tr('请选择备份中的 restore.json', 'Choose restore.json from a backup'));
    }
    return parsed;
  }

  // Counts what a restore would add. Purged records are left out here; the core skips
  // them too.
  function previewRestore(backup) {
    const candidates = backup.prompts
      .map((p) => (p !== null && typeof p === 'object' ? p : {}))
      .filter((p) => !isSet(p.purged_at));
    const local = new Map(snapshot.entries.map((e) => [e.id, e]));
    let identical = 0;
    let conflicts = 0;
    for (const record of candidates) {
      const entry = local.get(record.id);
      if (!entry) continue;
      if (sameContent(record, entry)) identical += 1;
      else conflicts += 1;
    }
    const untitled = tr('无标题', 'Untitled');
    const titles = candidates
      .slice(0, PREVIEW_TITLES)
      .map((p) => (isSet(p.title) && p.title !== '' ? String(p.title) : untitled));
    return { total: candidates.length, identical, conflicts, fresh: candidates.length - identical - conflicts, titles };
  }

  async function restoreFromFile(file) {
    if (!file) return;
    // Checked before reading: a large file would be read whole into memory.
    if (file.size > MAX_RESTORE_BYTES) throw new Error(tr('备份文件不能超过 500 MB', 'Backup must be under 500 MB'));
    const backup = readBackup(await file.text());
    const p = previewRestore(backup);
    const body =
      paragraph(
        tr(
          `共 ${p.total} 条：新增 ${p.fresh} 条，冲突 ${p.conflicts} 条，相同 ${p.identical} 条将跳过。`,
          `${p.total} items: ${p.fresh} new, ${p.conflicts} conflicts, ${p.identical} identical items skipped.`
        )
      ) +
      paragraph(
        tr(
          '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
          'Existing content is retained. Conflicts become separate copies. Your current library is backed up first.'
        )
      ) +
      // Focusable, so that the list can be scrolled from the keyboard.
      `<p class="import-details" tabindex="0">${escapeHtml(p.titles.join('\n'))}</p>`;
    const choice = await askChoice(tr('恢复预览', 'Restore preview'), body, [
      ['cancel', tr('取消', 'Cancel')],
      ['restore', tr('确认合并恢复', 'Merge and restore')],
    ]);
    if (choice !== 'restore') return;
    // The parsed object goes as read, purged records included: the core checks it again.
    const count = await importInParts(backup);
    await refresh();
    // Also for a guest: the restored entries wait in the outbox either way.
    scheduleSync();
    showToast(tr(`已恢复 ${count} 条`, `Restored ${count} items`));
  }

  // The limits the core checks each record against: checked over the whole backup before
  // the first part goes, so that a refused backup adds nothing.
  function withinLimits(p) {
    const tags = p.tags;
    return (
      typeof p.title === 'string' && p.title.length <= 200 &&
      typeof p.body === 'string' && p.body.length <= 50000 && /\S/.test(p.body) &&
      Array.isArray(tags) && tags.length <= 20 && tags.every((t) => typeof t === 'string' && t.length <= 50)
    );
  }

  // A backup of more records than one call takes goes in parts, each its own transaction;
  // only the first part makes the core back up the library first.
  async function importInParts(backup) {
    const records = backup.prompts;
    if (records.length <= RESTORE_PART) return (await callVault('import', backup)).count;
    if (!records.every((p) => p !== null && typeof p === 'object' && withinLimits(p))) {
      throw new Error(tr('备份包含无效条目，未恢复任何内容', 'The backup holds invalid items; nothing was restored'));
    }
    let count = 0;
    for (let start = 0, part = 1; start < records.length; start += RESTORE_PART, part += 1) {
      showToast(tr(`正在恢复 ${start} / ${records.length} 条…`, `Restoring ${start} of ${records.length}…`));
      const slice = Object.assign({}, backup, { prompts: records.slice(start, start + RESTORE_PART), part });
      try {
        count += (await callVault('import', slice)).count;
      } catch (error) {
        if (start === 0) throw error;
        throw new Error(
          tr(`已恢复前 ${start} 条，其余未恢复：`, `The first ${start} items were restored; the rest was not: `) + error.message
        );
      }
    }
    return count;
  }

  function fileChosen(input) {
    const file = input.files && input.files[0];
    // Cleared so that choosing the same file again is a change too.
    input.value = '';
    return restoreFromFile(file);
  }

  // ---- updates -------------------------------------------------------------------------

  const UPDATE_INTERVAL_MS = 6 * 60 * 60 * 1000;
  const UPDATE_CHECK_TIMEOUT_MS = 15000;
  const CHECK_FAILED = ['暂时无法检查更新。可重试或打开下载页。', 'Unable to check for updates. Retry or open the downloads page.'];
  const DOWNLOADED = ['更新已下载，等待你确认重启安装。', 'Update downloaded. Ready when you confirm installation.'];

  function renderIfSettings() {
    if (view === 'settings') render();
  }

  // A handle holds a resource of the shell's updater until it is released. Nothing waits
  // on a failed release: the handle is dropped either way.
  function releaseUpdate(update) {
    if (!update) return Promise.resolve();
    return callUpdater('release', update.handle).catch(() => {});
  }

  // `force` is the button: it checks whatever the policy and however recent the last check.
  async function checkForUpdate(force) {
    if (checkingUpdate || downloadingUpdate || !snapshot) return;
    if (!force && snapshot.settings.update_mode === 'manual') return;
    if (!force && Date.now() - lastUpdateCheck < UPDATE_INTERVAL_MS) return;
    lastUpdateCheck = Date.now();
    checkingUpdate = true;
    updateStatus = ['正在检查更新…', 'Checking for updates…'];
    renderIfSettings();
    try {
      const found = await callUpdater('check', UPDATE_CHECK_TIMEOUT_MS);
      if (found && pendingUpdate && updateDownloaded && found.version === pendingUpdate.version) {
        await releaseUpdate(found);
        updateStatus = ['更新已下载，等待确认安装。', 'Update downloaded. Awaiting installation confirmation.'];
        return;
      }
      const previous = pendingUpdate;
      pendingUpdate = found || null;
      updateDownloaded = false;
      await releaseUpdate(previous);
      if (!found) {
        updateStatus = ['当前已是最新版本', 'You are up to date'];
        return;
      }
      const release = found.document || {};
      const minimum = isSet(release.minimum_os) ? release.minimum_os : {};
      const answer = await callVault('update-compatible', minimum);
      if (answer.compatible === false) {
        updateStatus = ['新版不支持当前系统，已保留当前版本。', 'The update requires a newer operating system. Your current version is retained.'];
        pendingUpdate = null;
        await releaseUpdate(found);
        return;
      }
      const version = String(found.version);
      updateStatus = [`发现新版 ${version}`, `Version ${version} is available`];
      if (snapshot.settings.update_mode === 'download') await downloadUpdate();
    } catch (error) {
      updateStatus = CHECK_FAILED;
      if (force) showError(error);
    } finally {
      checkingUpdate = false;
      renderIfSettings();
    }
  }

  // Downloads and verifies the pending update's package; a failure goes to the caller, and
  // the update stays pending, not downloaded.
  async function downloadUpdate() {
    if (!pendingUpdate || downloadingUpdate || updateDownloaded) return;
    const update = pendingUpdate;
    const before = updateStatus;
    updateStatus = ['正在下载更新，完成后等待确认安装。', 'Downloading update. Installation requires confirmation.'];
    renderIfSettings();
    if (snapshot.update_supported === false) {
      updateStatus = ['当前安装方式需从下载页更新。', 'Update this installation from the downloads page.'];
      renderIfSettings();
      return;
    }
    downloadingUpdate = true;
    try {
      await callUpdater('download', update.handle);
      updateDownloaded = true;
    } catch (error) {
      // Nothing is downloading any more: the line goes back to what it said before.
      updateStatus = before;
      renderIfSettings();
      throw error;
    } finally {
      downloadingUpdate = false;
    }
    updateStatus = DOWNLOADED;
    showToast(tr(DOWNLOADED[0], DOWNLOADED[1]));
    renderIfSettings();
  }

  // The button under a pending update: downloads it first, then on a second press asks,
  // makes the safety copies and installs.
  async function installUpdate() {
    if (!pendingUpdate) return;
    if (!updateDownloaded) {
      await downloadUpdate();
      return;
    }
    if (!(await confirmDiscard())) return;
    const update = pendingUpdate;
    const notes = isSet(update.body) && update.body !== '' ? String(update.body) : '';
    const text =
      notes ||
      tr(
        '请确认已完成当前工作。安装前会备份数据库和可阅读文本。',
        'Finish your current work. The database and readable content are backed up before installation.'
      );
    const choice = await askChoice(
      tr('备份后重启安装？', 'Back up and restart to install?'),
      `<p class="update-notes" tabindex="0">${escapeHtml(text)}</p>`,
      [
        ['cancel', tr('稍后', 'Later')],
        ['install', tr('备份并安装', 'Back up and install')],
      ]
    );
    if (choice !== 'install') return;
    // A check that ran while the dialog was open may have replaced the update; a second
    // press while the copies are made must not install twice.
    if (pendingUpdate !== update || !updateDownloaded || installingUpdate) return;
    installingUpdate = true;
    try {
      await callVault('before-update');
      await callUpdater('install', update.handle);
      await callUpdater('restart');
    } finally {
      installingUpdate = false;
    }
  }

  // ---- handlers ------------------------------------------------------------------------

  // Every handler's failure ends in a toast.
  function run(action, ...args) {
    Promise.resolve()
      .then(() => action(...args))
      .catch(showError);
  }

  const ACTIONS = {
    new: newEntry,
    'export-menu': exportDialog,
    sync: manualSync,
    login: () => callVault('login'),
    'open-main': () => callVault('open-main'),
    logout: signOutDialog,
    'merge-guest': mergeDialog,
    copy: () => writeClipboard(editCopy ? editCopy.body : ''),
    delete: () => entryAction('delete'),
    restore: () => entryAction('restore'),
    purge: () => entryAction('purge'),
    resolve: () => entryAction('resolve'),
    backup: backupNow,
    'choose-backup': chooseBackupFolder,
    'open-backups': () => callVault('open-backups'),
    downloads: () => callVault('downloads'),
    'import-file': chooseRestoreFile,
    'check-update': () => checkForUpdate(true),
    'install-update': installUpdate,
  };

  function bindHandlers(app) {
    for (const button of app.querySelectorAll('[data-action]')) {
      const action = ACTIONS[button.getAttribute('data-action')];
      if (action) button.addEventListener('click', () => run(action));
    }
    for (const button of app.querySelectorAll('[data-view]')) {
      button.addEventListener('click', () => run(navigate, button.getAttribute('data-view')));
    }
    for (const button of app.querySelectorAll('[data-original]')) {
      button.addEventListener('click', () => run(selectEntry, button.getAttribute('data-original')));
    }

    // One listener per list rather than two per row: the list can hold thousands.
    const list = app.querySelector('.list');
    if (list) {
      list.addEventListener('click', (event) => {
        const row = event.target.closest('button[data-id]');
        if (row && list.contains(row)) run(rowClicked, row.getAttribute('data-id'));
      });
      list.addEventListener('change', (event) => {
        const box = event.target.closest('input[data-select]');
        if (!box) return;
        const id = box.getAttribute('data-select');
        if (box.checked) selection.add(id);
        else selection.delete(id);
        const exportButton = app.querySelector('.toolbar [data-action="export-menu"]');
        if (exportButton) exportButton.textContent = exportLabel();
      });
    }

    const search = app.querySelector('#search');
    if (search) {
      // One render per frame however fast the keys come: with a large library a render
      // takes long enough that rendering for every queued key would make typing lag.
      const applySearch = () => {
        searchText = search.value;
        if (searchFrame !== null) return;
        searchFrame = requestAnimationFrame(() => {
          searchFrame = null;
          render();
          const rebuilt = document.getElementById('search');
          if (rebuilt && document.activeElement !== rebuilt) rebuilt.focus();
        });
      };
      // While an input method composes a character, rebuilding the box would end the
      // composition: wait until it is done.
      search.addEventListener('input', (event) => {
        if (!event.isComposing) applySearch();
      });
      search.addEventListener('compositionend', applySearch);
    }

    for (const id of SETTING_CONTROLS) {
      const control = app.querySelector('#' + id);
      if (control) control.addEventListener('change', () => run(changeSetting, control));
    }
    const importInput = app.querySelector('#import-input');
    if (importInput) importInput.addEventListener('change', () => run(fileChosen, importInput));

    const form = app.querySelector('#editor-form');
    if (form) {
      form.addEventListener('input', () => trackInput(form));
      form.addEventListener('submit', saveEditor);
    }
  }

  // ---- start ---------------------------------------------------------------------------

  function showErrorPanel(error) {
    document.documentElement.setAttribute('lang', 'zh-CN');
    const app = document.getElementById('app');
    app.innerHTML =
      '<main class="error-panel">' +
      '<h1>Tessary暂时无法打开资料库</h1>' +
      `<p>${escapeHtml(errorText(error))}</p>` +
      '<p>已有备份仍可用文本编辑器打开。请在应用数据目录的 backups 文件夹中查找 prompts.md。</p>' +
      '<button type="button" id="retry">重试</button>' +
      '</main>';
    app.querySelector('#retry').addEventListener('click', () => start());
  }

  let updateTimer = null;

  // The main window checks at start and every six hours; a check that ran in between (the
  // button, a policy change) makes the next tick skip.
  function startUpdateChecks() {
    checkForUpdate(false);
    if (updateTimer === null) updateTimer = setInterval(() => checkForUpdate(false), UPDATE_INTERVAL_MS);
  }

  async function start() {
    try {
      snapshot = await callVault('snapshot');
      render();
      const vault = await connectBridge();
      if (subscribedTo !== vault) {
        vault.vaultChanged.connect(() => refresh().catch(showError));
        subscribedTo = vault;
      }
      if (quickMode) {
        const search = document.getElementById('search');
        if (search) search.focus();
      } else {
        startUpdateChecks();
      }
    } catch (error) {
      snapshot = null;
      showErrorPanel(error);
    }
  }

  darkScheme.addEventListener('change', () => {
    if (snapshot) applyTheme();
  });

  window.addEventListener('beforeunload', (event) => {
    if (!dirty) return;
    event.preventDefault();
    event.returnValue = '';
  });

  window.addEventListener('online', () => {
    if (snapshot && snapshot.owner !== 'guest') scheduleSync();
  });

  if (quickMode) document.body.classList.add('quick');
  start();
})();
