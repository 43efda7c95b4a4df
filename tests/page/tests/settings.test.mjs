// The settings view: every control showing the stored record, changes stored through the
// core (and refused ones undone on screen), and the backup buttons.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdir, readFile } from 'node:fs/promises';
import { launchBrowser, signIn } from '../support/harness.mjs';
import { until, toast, texts, invoked, countOf, payloadsOf, settle, scratchDir, openSettings } from '../support/page.mjs';

const SETTINGS = { tray: false, update_mode: 'notify', backup: false, backup_dir: '', theme: 'light', locale: 'zh' };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());



async function stored(harness) {
  return (await harness.vault('snapshot')).settings;
}

// What every control shows, read from the page.
function shown(page) {
  return page.evaluate(() => ({
    tray: document.getElementById('tray').checked,
    backup: document.getElementById('backup').checked,
    theme: document.getElementById('theme').value,
    locale: document.getElementById('locale').value,
    update_mode: document.getElementById('update_mode').value,
    density: document.getElementById('density').value,
  }));
}

test('the panel has every group and control in both languages, showing the stored values', async (t) => {
  // "manual": no check at start, so the update line shows its hint.
  const { page, harness, done } = await openSettings(t, browser, (h) => h.vault('settings', { ...SETTINGS, update_mode: 'manual' }));
  const { backup_dir: dir } = await harness.vault('snapshot');
  const read = () =>
    page.evaluate(() => ({
      groups: Array.from(document.querySelectorAll('.settings > .setting-group h2'), (h) => h.textContent),
      labels: Array.from(document.querySelectorAll('.settings label'), (l) => l.textContent.trim()),
      options: Array.from(document.querySelectorAll('.settings option'), (o) => `${o.value}=${o.textContent}`),
      hints: Array.from(document.querySelectorAll('.settings small, .settings p'), (p) => p.textContent),
      buttons: Array.from(document.querySelectorAll('.settings button'), (b) => `${b.dataset.action}=${b.textContent}`),
      status: document.querySelector('.settings p.muted[role="status"]').textContent,
      input: ['hidden', 'accept'].map((a) => document.getElementById('import-input').getAttribute(a)),
    }));
  const zh = await read();
  assert.deepEqual(zh, {
    groups: ['使用习惯', '备份与恢复', '应用更新', '当前账号', '关于'],
    labels: ['启用菜单栏／系统托盘入口', '主题跟随系统浅色深色', '语言中文English', '列表紧凑宽松', '有变化时每日备份，保留最近 30 份', '更新策略自动下载，确认安装仅提示新版本仅手动检查'],
    options: ['system=跟随系统', 'light=浅色', 'dark=深色', 'zh=中文', 'en=English', 'compact=紧凑', 'comfortable=宽松', 'download=自动下载，确认安装', 'notify=仅提示新版本', 'manual=仅手动检查'],
    hints: [
      '启用时关窗继续驻留；关闭时关掉最后一个窗口即退出。',
      '全局快捷键：在系统的键盘设置中把命令 tessary --quick 绑定到一个按键（例如 Ctrl+Alt+Space），即可在任何程序中打开或关闭快速取用窗口。',
      dir,
      '每份备份包含可直接阅读的 prompts.md 和用于恢复的 restore.json。包含待同步内容、回收站和冲突版本，不包含登录凭据。',
      '安装前备份数据；系统不兼容时保留当前版本。',
      '游客模式',
    ],
    buttons: [
      'choose-backup=更改位置',
      'open-backups=打开备份文件夹',
      'backup=立即备份',
      'import-file=从备份恢复',
      'check-update=检查更新',
      'downloads=打开下载页',
      'login=登录并开启同步',
      'export-menu=导出全部内容',
    ],
    status: '安装前备份数据；系统不兼容时保留当前版本。',
    input: ['', '.json,application/json'],
  });
  assert.deepEqual(await shown(page), { tray: false, backup: false, theme: 'light', locale: 'zh', update_mode: 'manual', density: 'compact' });

  // Another stored record, in English, with a signed-in user.
  await signIn(harness, 'me@example.com');
  await harness.vault('settings', { ...SETTINGS, tray: true, backup: true, update_mode: 'notify', theme: 'dark', locale: 'en' });
  await until(page, () => document.querySelector('.settings h2').textContent === 'Preferences');
  assert.deepEqual(await shown(page), { tray: true, backup: true, theme: 'dark', locale: 'en', update_mode: 'notify', density: 'compact' });
  const en = await read();
  assert.deepEqual(en.groups, ['Preferences', 'Backups & recovery', 'App updates', 'Account', 'About']);
  // The About group: the running version, the data folder the library lives in, the licence.
  const { data_dir: dataDir } = await harness.vault('snapshot');
  assert.ok(dataDir.length > 0 && dir.startsWith(dataDir), `${dir} in ${dataDir}`);
  assert.deepEqual(await texts(page, '.about dd'), [
    'Tessary 0.2.0',
    dataDir,
    'Proprietary, all rights reserved; includes lit-html (BSD-3-Clause) and SQLiteCpp (MIT)',
  ]);
  assert.deepEqual(en.labels, [
    'Enable menu bar / system tray',
    'ThemeSystemLightDark',
    'Language中文English',
    'ListCompactComfortable',
    'Daily backups when content changes; keep the latest 30',
    'Update policyDownload automatically, confirm installationNotify onlyCheck manually',
  ]);
  assert.deepEqual(en.hints, [
    'When enabled, closing the window keeps the app running. Otherwise the app exits.',
    "Global shortcut: bind the command tessary --quick to a key (Ctrl+Alt+Space, say) in your desktop's keyboard settings to open or close the quick window from any program.",
    dir,
    'Each backup includes readable prompts.md and restore.json. Pending edits, trash and conflicts are included. Login credentials are excluded.',
    'Data is backed up before installation. Incompatible systems keep the current version.',
    'me@example.com',
  ]);
  assert.deepEqual(en.buttons, [
    'choose-backup=Change location',
    'open-backups=Open backup folder',
    'backup=Back up now',
    'import-file=Restore backup',
    'check-update=Check for updates',
    'downloads=Open downloads',
    'logout=Sign out',
    'export-menu=Export all content',
  ]);
  await done();
});

test('each change stores the record with one key replaced and renders it at once', async (t) => {
  // A folder the core accepts as a backup folder: it must exist.
  const kept = await scratchDir(t, 'tessary-kept-');
  const { page, harness, done } = await openSettings(t, browser, (h) => h.vault('settings', { ...SETTINGS, backup_dir: kept }));
  const changes = [
    ['tray', () => page.check('#tray'), true],
    ['backup', () => page.check('#backup'), true],
    ['update_mode', () => page.selectOption('#update_mode', 'download'), 'download'],
    ['theme', () => page.selectOption('#theme', 'dark'), 'dark'],
    ['density', () => page.selectOption('#density', 'comfortable'), 'comfortable'],
    ['tray', () => page.uncheck('#tray'), false],
    ['locale', async () => {
      await page.focus('#locale');
      await page.selectOption('#locale', 'en');
    }, 'en'],
  ];
  // The snapshot's record carries the global key and the density too, and a change sends
  // them back as they are.
  let expected = { ...SETTINGS, backup_dir: kept, hotkey: 'Ctrl+Alt+Space', density: 'compact' };
  for (const [i, [key, change, value]] of changes.entries()) {
    await change();
    await invoked(harness, 'settings', i + 1);
    expected = { ...expected, [key]: value };
    const sent = (await payloadsOf(harness, 'settings'))[i];
    assert.deepEqual(sent, expected, key);
    assert.deepEqual(await stored(harness), expected, key);
    const { backup_dir: _, hotkey: __, ...controls } = expected;
    await until(page, (want) => document.getElementById(want[0]).checked === want[1] || document.getElementById(want[0]).value === want[1], [key, value]);
    assert.deepEqual(await shown(page), controls, key);
  }
  // Theme and language took effect with the answer, without another snapshot.
  await until(page, () => document.querySelector('h1').textContent === 'Settings & backups');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  // The rebuilt control keeps the focus.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'locale');
  // The tray setting reached the platform.
  const asked = (await harness.state()).asked.filter((a) => a.call === 'set_tray_visible');
  assert.deepEqual(asked.slice(-7).map((a) => a.visible), [true, true, true, true, true, false, false]);
  // A guest's changes start no sync.
  await settle(600);
  assert.equal(await countOf(harness, 'sync'), 0);
  await done();
});

test('a change made before the previous one is answered keeps both', async (t) => {
  const { page, harness, done } = await openSettings(t, browser, (h) => h.vault('settings', SETTINGS));
  // The first answer is held back so the second change is made while it is on its way.
  await harness.override({ delay: { settings: 800 } });
  await page.selectOption('#update_mode', 'download');
  await page.selectOption('#theme', 'dark');
  await invoked(harness, 'settings', 2);
  const { backup_dir: _, ...want } = { ...SETTINGS, update_mode: 'download', theme: 'dark', density: 'compact' };
  await until(page, () => document.documentElement.dataset.theme === 'dark');
  const { backup_dir: __, hotkey: ___, ...kept } = await stored(harness);
  assert.deepEqual(kept, want);
  assert.deepEqual(await shown(page), want);
  await done();
});

test('a signed-in user\'s change schedules a sync', async (t) => {
  const { page, harness, done } = await openSettings(t, browser, async (h) => {
    await signIn(h, 'me@example.com');
    await h.vault('settings', SETTINGS);
  });
  await page.selectOption('#theme', 'system');
  await invoked(harness, 'sync', 1);
  assert.equal((await stored(harness)).theme, 'system');
  // (No session here, so the sync itself fails with its own text.)
  await toast(page, '请重新登录以继续同步；本地内容仍可使用。');
  await done();
});

test('a refused change shows its error and the control shows the stored value again', async (t) => {
  const { page, harness, done } = await openSettings(t, browser, (h) => h.vault('settings', { ...SETTINGS, theme: 'system' }));
  // "Dark" with a capital letter: the page offers no such option, so one is added here
  // to send it the way the page sends any value.
  await page.evaluate(() => document.getElementById('theme').add(new Option('Dark', 'Dark')));
  await page.selectOption('#theme', 'Dark');
  await toast(page, '无效设置');
  assert.equal((await payloadsOf(harness, 'settings'))[0].theme, 'Dark');
  assert.equal(await page.inputValue('#theme'), 'system');
  // The option this test added goes with the test (the render of the value on its way may
  // have taken it already).
  await page.evaluate(() => document.querySelector('#theme option[value="Dark"]')?.remove());
  assert.deepEqual(await texts(page, '#theme option'), ['跟随系统', '浅色', '深色']);
  assert.deepEqual(await stored(harness), { ...SETTINGS, theme: 'system', hotkey: 'Ctrl+Alt+Space', density: 'compact' });

  // A stored value outside the lists (written by another version, say) is shown as it is,
  // and the core refuses every record that carries it on: the checkbox goes back.
  await harness.meta('settings', JSON.stringify({ ...SETTINGS, theme: 'Dark' }));
  await harness.emit();
  await until(page, () => document.getElementById('theme').value === 'Dark');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
  await page.click('#backup');
  await toast(page, '无效设置');
  assert.equal(await page.isChecked('#backup'), false);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
  await page.selectOption('#locale', 'en');
  await toast(page, '无效设置');
  assert.equal(await page.inputValue('#locale'), 'zh');
  assert.equal(await countOf(harness, 'settings'), 3);
  assert.equal(await page.textContent('h1'), '设置与备份');
  await done();
});

test('"更改位置" moves the backups; cancelled it changes nothing; paths are shown as text', async (t) => {
  const { page, harness, done } = await openSettings(t, browser);
  const before = await page.textContent('.settings .path');
  assert.equal(before, (await harness.vault('snapshot')).backup_dir);

  // Cancelled (the harness's picker cancels unless scripted).
  await page.click('[data-action="choose-backup"]');
  await invoked(harness, 'choose-backup', 1);
  await settle(300);
  assert.equal(await page.textContent('.settings .path'), before);
  assert.equal((await stored(harness)).backup_dir, '');

  // A folder whose name looks like markup.
  const folder = path.join(await scratchDir(t, 'tessary-settings-'), `<b>备份</b> & "x" 'y'`);
  await harness.script({ folder: { path: folder } });
  await page.click('[data-action="choose-backup"]');
  await until(page, (want) => document.querySelector('.settings .path').textContent === want, folder);
  assert.equal(await page.locator('.settings b').count(), 0);
  assert.equal((await stored(harness)).backup_dir, folder);
  const pickers = (await harness.state()).asked.filter((a) => a.call === 'pick_folder');
  assert.deepEqual(pickers.map((a) => a.title), ['选择备份目录', '选择备份目录']);

  // Later backups land there.
  await page.click('[data-action="backup"]');
  const message = await toast(page);
  assert.ok(message.startsWith('备份已保存：' + path.join(folder, 'guest') + '/'), message);
  const written = message.slice('备份已保存：'.length);
  assert.deepEqual((await readdir(written)).sort(), ['prompts.md', 'restore.json']);
  assert.equal(JSON.parse(await readFile(path.join(written, 'restore.json'), 'utf8')).format, 'mirabo-vault');
  await done();
});

test('the folder and downloads buttons ask the platform; their failures are toasts', async (t) => {
  const { page, harness, done } = await openSettings(t, browser);
  const dir = await page.textContent('.settings .path');
  await page.click('[data-action="open-backups"]');
  await page.click('[data-action="downloads"]');
  await invoked(harness, 'downloads', 1);
  const opened = (await harness.state()).asked.filter((a) => a.call === 'open_folder' || a.call === 'open_url');
  assert.equal(opened.length, 2);
  assert.equal(opened[0].folder, dir);
  assert.match(opened[1].url, /\/download\/$/);
  assert.equal(await page.locator('.toast').count(), 0);

  await harness.script({ open: { error: '没有可用的文件管理器' } });
  await page.click('[data-action="open-backups"]');
  await toast(page, '没有可用的文件管理器');
  await harness.override({ fail: { backup: '备份目录不可写' } });
  await page.click('[data-action="backup"]');
  await toast(page, '备份目录不可写');
  await done();
});
