'use strict';
// The global key of the quick window. `tessary --quick`, the command a desktop binds to a
// key: it shows the running program's quick window (search focused), hides it again when
// it has the focus, and the window then works by keys alone: type, Enter copies and hides
// it. On X11 the program also grabs a key itself, as the settings name it.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const {
  QUICK, attach, backupRecord, focusedWindowName, launchToEnd, otherWindow, page, sleep, startDisplay, startIn, waitFor, xdotool,
} = require('../lib/program');

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

const QUICK_TITLE = 'Tessary · 快速复制';

// The quick window has the keyboard focus: the window system gives it the window, and the
// page inside knows it.
async function quickFocused(display, quick, what) {
  await waitFor(`${what}: X focus`, () => focusedWindowName(display) === QUICK_TITLE);
  await waitFor(`${what}: the page focused`, () => quick.evaluate('document.hasFocus()'));
}

test('tessary --quick toggles the quick window of the running program, which then works by keys', async (t) => {
  const prompts = [
    backupRecord({ id: 'hotkey-1', title: 'greeting', body: 'hello there' }),
    backupRecord({ id: 'hotkey-2', title: 'farewell', body: 'goodbye' }),
  ];
  const { home, run } = await startIn(t, { display, prompts });
  await page(run);
  // The user works in another program when they ask for the quick window.
  const other = await otherWindow(t, display);
  const quickKey = () => launchToEnd(home, { display, args: ['--quick'] });

  assert.equal((await quickKey()).code, 0);
  const quick = await page(run, QUICK);
  t.after(() => quick.close());
  await waitFor('the quick window shown', async () => (await quick.visibility()) === 'visible');
  await quickFocused(display, quick, 'shown');
  await waitFor('the search focused', () => quick.evaluate("document.activeElement.id === 'search'"));

  await quick.send('Input.insertText', { text: 'fare' });
  await waitFor('the filter', () => quick.evaluate("document.querySelectorAll('.row').length === 1"));
  await quick.press('Enter', 13);
  await waitFor('the copy', () => quick.evaluate("(document.querySelector('.toast') || {}).textContent === '已复制：farewell'"));
  await waitFor('the quick window hidden', async () => (await quick.visibility()) === 'hidden');
  // The focus is back where the user was, so Ctrl+V pastes there.
  await waitFor('the focus given back', () => focusedWindowName(display) === other.name);

  // The key again shows it, the search box ready; once more (it has the focus) hides it.
  await quickKey();
  await waitFor('the quick window shown again', async () => (await quick.visibility()) === 'visible');
  assert.equal(await quick.evaluate("document.activeElement.id + ' ' + document.getElementById('search').value"), 'search ');
  assert.equal(await quick.evaluate("document.querySelector('.row.current strong').textContent"), 'farewell');
  await quickFocused(display, quick, 'shown again');
  await quickKey();
  await waitFor('the quick window hidden again', async () => (await quick.visibility()) === 'hidden');
  await waitFor('the focus given back again', () => focusedWindowName(display) === other.name);
});

// The settings' line about the global key, once it says `what`.
function hotkeyStatus(main, what) {
  return waitFor(`the key's status to say ${what}`, async () => {
    const text = await main.evaluate("(document.getElementById('hotkey-status') || {}).textContent || ''");
    return text.includes(what) && text;
  });
}

// Presses a combination in the settings' key field, as the keyboard sends it.
async function pressInKeyField(main, { key, code, keyCode, modifiers }) {
  await main.evaluate("document.getElementById('hotkey').focus()");
  for (const type of ['rawKeyDown', 'keyUp']) {
    await main.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode, modifiers });
  }
}

const CTRL = 2;
const SHIFT = 8;

test('the program grabs Ctrl+Alt+Space itself, and a key changed in the settings takes its place', async (t) => {
  const { run } = await startIn(t, { display });
  const main = await page(run);
  t.after(() => main.close());
  await main.click('[data-view="settings"]');
  await hotkeyStatus(main, '在任何程序中按 Ctrl+Alt+Space');

  // The keys are pressed while another program has the focus, as users press them: typed
  // into the settings' key field they would be taken as a new key.
  const other = await otherWindow(t, display);
  xdotool(display, ['key', 'ctrl+alt+space']);
  const quick = await attach(run, QUICK);
  t.after(() => quick.close());
  await waitFor('the quick window shown by the key', async () => (await quick.visibility()) === 'visible');
  await quickFocused(display, quick, 'shown by the key');
  xdotool(display, ['key', 'ctrl+alt+space']);
  await waitFor('the quick window hidden by the key', async () => (await quick.visibility()) === 'hidden');
  await waitFor('the focus given back', () => focusedWindowName(display) === other.name);

  await pressInKeyField(main, { key: 'K', code: 'KeyK', keyCode: 75, modifiers: CTRL | SHIFT });
  await hotkeyStatus(main, '在任何程序中按 Ctrl+Shift+K');
  assert.equal(await main.evaluate("document.getElementById('hotkey').value"), 'Ctrl+Shift+K');
  // The old key is free again: it no longer reaches the program.
  xdotool(display, ['key', 'ctrl+alt+space']);
  await sleep(1500);
  assert.equal(await quick.visibility(), 'hidden');
  xdotool(display, ['key', 'ctrl+shift+k']);
  await waitFor('the quick window shown by the new key', async () => (await quick.visibility()) === 'visible');
});

test('a key another program holds: the settings say so, and another key works', async (t) => {
  // xbindkeys, an ordinary key-binding program, holds Ctrl+Alt+Space first.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-xbindkeys-'));
  fs.writeFileSync(path.join(dir, 'keys'), '"true"\n  control+alt + space\n');
  const holder = spawn('xbindkeys', ['-n', '-f', path.join(dir, 'keys')], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: 'ignore',
  });
  t.after(async () => {
    const gone = new Promise((resolve) => holder.once('exit', resolve));
    holder.kill('SIGTERM');
    await gone;
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await sleep(1000);

  const { run } = await startIn(t, { display });
  const main = await page(run);
  t.after(() => main.close());
  await main.click('[data-view="settings"]');
  const said = await hotkeyStatus(main, '已被其他程序占用');
  assert.match(said, /^Ctrl\+Alt\+Space 已被其他程序占用/);
  assert.equal(await main.evaluate("document.getElementById('hotkey-status').getAttribute('role')"), 'alert');
  // In English too.
  await main.vault('settings', { tray: true, update_mode: 'download', backup: true, backup_dir: '', theme: 'system', locale: 'en' });
  await hotkeyStatus(main, 'Ctrl+Alt+Space is already taken by another program.');

  await pressInKeyField(main, { key: 'K', code: 'KeyK', keyCode: 75, modifiers: CTRL | SHIFT });
  await hotkeyStatus(main, 'Press Ctrl+Shift+K in any program');
  xdotool(display, ['key', 'ctrl+shift+k']);
  const quick = await attach(run, QUICK);
  t.after(() => quick.close());
  await waitFor('the quick window shown by the new key', async () => (await quick.visibility()) === 'visible');
});

test('where the program cannot have a key of its own, the settings explain binding tessary --quick', async (t) => {
  // No X11 display (offscreen) and a session bus where no portal answers.
  const { run } = await startIn(t, { env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
  const main = await page(run);
  t.after(() => main.close());
  await main.click('[data-view="settings"]');
  await waitFor('the binding explained', async () =>
    (await main.evaluate("(document.querySelector('.settings .hotkey') || {}).textContent || ''")).includes('tessary --quick'));
  assert.equal(await main.evaluate("document.getElementById('hotkey')"), null);
});
