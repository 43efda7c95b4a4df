// The page in the desktop program's own engine (QtWebEngine 6.4, Chromium 102): the test
// browser is far newer, so this is where a feature the program's engine lacks shows up.
// It walks the library, the editor, a setting change and a restore.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { tmpdir } from 'node:os';
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile, chmod, access } from 'node:fs/promises';
import { startHarness, record, idOf, repoRoot } from '../support/harness.mjs';

const probe = path.join(repoRoot, 'build/dev/tools/page-harness/page-engine-probe');

// Runs in the page; written for the old engine too.
const SCRIPT = `(async function () {
  const report = {};
  const wait = (fn) => new Promise((resolve, reject) => {
    const start = Date.now();
    (function poll() {
      const value = fn();
      if (value) resolve(value);
      else if (Date.now() - start > 30000) reject(new Error('timed out: ' + fn));
      else setTimeout(poll, 50);
    })();
  });
  const type = (el, text) => { el.focus(); el.value = text; el.dispatchEvent(new Event('input', { bubbles: true })); };
  try {
    await wait(() => document.querySelector('.row'));
    report.engine = (navigator.userAgent.match(/Chrome\\/(\\d+)/) || [])[1];
    report.title = document.querySelector('h1').textContent;
    report.rows = document.querySelectorAll('.row').length;
    report.rowStyle = getComputedStyle(document.querySelector('.row')).contentVisibility;
    report.paper = getComputedStyle(document.body).backgroundColor;

    type(document.getElementById('search'), 'BETA');
    await wait(() => document.querySelectorAll('.row').length === 1);
    report.found = Array.from(document.querySelectorAll('.row strong'), (s) => s.textContent);
    report.searchFocused = document.activeElement.id;
    type(document.getElementById('search'), '');
    await wait(() => document.querySelectorAll('.row').length === 2);

    document.querySelector('[data-id]').click();
    await wait(() => document.querySelector('#editor-form'));
    type(document.querySelector('#editor-form [name="title"]'), '  edited in the old engine ');
    document.querySelectorAll('[data-id]')[1].click();
    await wait(() => document.querySelector('dialog[open]'));
    report.dialog = document.querySelector('dialog[open] h2').textContent;
    document.querySelector('dialog[open] [data-choice="cancel"]').click();
    await wait(() => !document.querySelector('dialog'));

    document.querySelector('#editor-form [type="submit"]').click();
    await wait(() => document.querySelector('.toast'));
    report.toast = document.querySelector('.toast').textContent;
    await wait(() => document.querySelector('.row.active strong'));
    report.active = document.querySelector('.row.active strong').textContent;

    document.querySelector('[data-view="settings"]').click();
    await wait(() => document.querySelector('.settings'));
    report.groups = document.querySelectorAll('.setting-group').length;
    const theme = document.getElementById('theme');
    theme.value = 'dark';
    theme.dispatchEvent(new Event('change', { bubbles: true }));
    await wait(() => document.documentElement.dataset.theme === 'dark');
    report.theme = document.getElementById('theme').value;

    const entry = (id, title, body) => ({ id: id, title: title, body: body, tags: [], created_at: '2024-05-01T08:00:00.000Z',
      updated_at: '2024-05-01T08:00:00.000Z', last_used_at: null, deleted_at: null, purged_at: null, conflict_of: null, revision: 1 });
    const backup = { format: 'mirabo-vault', version: 1, prompts: [
      entry('00000000-0000-4000-8000-000000000002', 'beta', 'second'), entry('restored-1', '', 'from the backup')] };
    const transfer = new DataTransfer();
    transfer.items.add(new File([JSON.stringify(backup)], 'restore.json', { type: 'application/json' }));
    const input = document.getElementById('import-input');
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await wait(() => document.querySelector('dialog[open]'));
    report.preview = Array.from(document.querySelectorAll('dialog[open] p'), (el) => el.textContent);
    document.querySelector('dialog[open] [data-choice="restore"]').click();
    await wait(() => document.querySelector('.toast') && document.querySelector('.toast').textContent.indexOf('已恢复') === 0);
    report.restored = document.querySelector('.toast').textContent;
  } catch (error) {
    report.error = String(error);
  }
  window.__probe = report;
})();`;

test('the page runs in the desktop program\'s engine without errors', async (t) => {
  try {
    await access(probe);
  } catch {
    t.skip('page-engine-probe is not built');
    return;
  }
  const harness = await startHarness();
  t.after(() => harness.stop());
  await harness.rows([
    record({ id: idOf(1), title: 'alpha', body: 'first' }),
    record({ id: idOf(2), title: 'beta', body: 'second' }),
  ]);

  const scratch = await mkdtemp(path.join(tmpdir(), 'tessary-engine-'));
  t.after(() => rm(scratch, { recursive: true, force: true, maxRetries: 5, retryDelay: 300 }));
  await chmod(scratch, 0o700);
  const scriptFile = path.join(scratch, 'probe.js');
  await writeFile(scriptFile, SCRIPT);
  const env = {
    ...process.env,
    HOME: scratch,
    XDG_RUNTIME_DIR: scratch,
    XDG_DATA_HOME: path.join(scratch, 'data'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
    QT_QPA_PLATFORM: 'offscreen',
  };
  // The engine refuses to run as root with its sandbox on.
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';

  const child = spawn(probe, [harness.url, scriptFile], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 0, stderr);

  const report = JSON.parse(stdout.trim().split('\n')[0]);
  assert.deepEqual(report, {
    engine: '102',
    title: '提示词库',
    rows: 2,
    rowStyle: 'visible',
    paper: 'rgb(255, 255, 255)',
    found: ['beta'],
    searchFocused: 'search',
    dialog: '放弃未保存的输入？',
    toast: '已保存到本机',
    active: 'edited in the old engine',
    groups: 5,
    theme: 'dark',
    // New entries are listed before those skipped as identical.
    preview: [
      '共 2 条：新增 1 条，冲突 0 条，相同 1 条将跳过。',
      '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
      '无标题\nbeta',
    ],
    restored: '已恢复 1 条',
  });
  const consoleLines = stderr.split('\n').filter((line) => /^console (error|warning)/.test(line));
  assert.deepEqual(consoleLines, []);
  const saved = (await harness.vault('snapshot')).entries.find((e) => e.id === idOf(1));
  assert.equal(saved.title, 'edited in the old engine');
});
