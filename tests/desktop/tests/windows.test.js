'use strict';
// The windows, the tray and the shell actions on a virtual display with a system tray.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { after, before, test } = require('node:test');
const {
  PAGE, QUICK, clickTrayIcon, launch, launchToEnd, makeHome, newPrompt, page, startDisplay, startIn,
  trayIconShown, waitFor, xdotool,
} = require('../lib/program');

let display;
before(async () => {
  display = await startDisplay({ tray: true });
});
after(async () => {
  await display.stop();
});

const settingsWith = (snapshot, change) => Object.assign({}, snapshot.settings, change);

// The middle of the quick window as the display has it.
function quickWindowMiddle(display) {
  for (const w of xdotool(display, ['search', '--onlyvisible', '--name', '快速复制']).split('\n').filter(Boolean)) {
    const g = Object.fromEntries(xdotool(display, ['getwindowgeometry', '--shell', w]).split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    if (g.WIDTH >= 300) return { x: g.X + g.WIDTH / 2, y: g.Y + g.HEIGHT / 2 };
  }
  throw new Error('no quick window on the display');
}

test('tray on: windows hide on close, the tray and a second launch bring them back, saves reach both', async (t) => {
  const { home, run } = await startIn(t, { display });
  const main = await page(run);
  assert.ok(trayIconShown(display));

  // A left click on the tray icon opens the quick window; a second click reuses it.
  clickTrayIcon(display);
  const quick = await page(run, QUICK);
  // It opens in the middle of the screen (1280×800) the pointer is on.
  const middle = quickWindowMiddle(display);
  assert.ok(Math.abs(middle.x - 640) <= 40 && Math.abs(middle.y - 400) <= 40, JSON.stringify(middle));
  await main.vault('save', newPrompt('来自主窗口'));
  await waitFor('the save in the quick window', () =>
    quick.evaluate("document.body.innerText.includes('来自主窗口')"));

  await quick.evaluate('window.close(); 1');
  await waitFor('the quick window hidden', async () => (await quick.visibility()) === 'hidden');
  await quick.evaluate("window.__kept = 'still loaded'; 1");
  clickTrayIcon(display);
  // The virtual display's tray occasionally drops a synthetic click under load; one more
  // click after a while still shows that a click brings the window back.
  const shownAgain = async () => (await quick.visibility()) === 'visible';
  await waitFor('the quick window shown again', shownAgain, 5000).catch(() => {
    process.stderr.write('# the tray click was not answered within 5 s; clicking again\n');
    clickTrayIcon(display);
  });
  await waitFor('the quick window shown again', shownAgain);
  assert.equal(await quick.evaluate('window.__kept'), 'still loaded');
  const quickPages = (await (await fetch(`http://127.0.0.1:${run.port}/json/list`)).json())
    .filter((p) => p.url === QUICK);
  assert.equal(quickPages.length, 1);

  // Closing the main window only hides it; the program lives on.
  await main.evaluate('window.close(); 1');
  await waitFor('the main window hidden', async () => (await main.visibility()) === 'hidden');
  assert.ok(run.alive());

  // A second launch without arguments ends at once and brings the main window back.
  const second = await launchToEnd(home, { display });
  assert.equal(second.code, 0);
  await waitFor('the main window shown', async () => (await main.visibility()) === 'visible');

  // open-main from the quick window does the same.
  await main.evaluate('window.close(); 1');
  await waitFor('the main window hidden', async () => (await main.visibility()) === 'hidden');
  assert.deepEqual(await quick.vault('open-main'), { ok: true });
  await waitFor('the main window shown', async () => (await main.visibility()) === 'visible');

  // Turning the tray off hides the quick window at once; closing the main window then
  // ends the program cleanly.
  const snapshot = await main.vault('snapshot');
  await main.vault('settings', settingsWith(snapshot, { tray: false }));
  await waitFor('the quick window hidden', async () => (await quick.visibility()) === 'hidden');
  await waitFor('the tray icon hidden', () => !trayIconShown(display));
  assert.ok(run.alive());
  await main.evaluate('window.close(); 1');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  main.close();
  quick.close();

  // The next start reads the setting: no tray icon.
  const next = await launch(home, { display });
  t.after(() => next.stop());
  (await page(next)).close();
  assert.equal(trayIconShown(display), false);
  await next.stop();
});

test('second launches with odd arguments or a deep link only show the main window', async (t) => {
  const { home, run } = await startIn(t, { display });
  const main = await page(run);
  // (--help prints the usage and hands nothing over: startup.test.js.)
  const argumentLists = [
    ['--no-such-option'],
    ['one', 'two'],
    ['https://example.com/auth?state=x'],
    ['mirabo://auth?state=x&token=y', 'extra'],
    ['mirabo://auth?state=x&token=y'],
  ];
  for (const args of argumentLists) {
    await main.evaluate('window.close(); 1');
    await waitFor('the main window hidden', async () => (await main.visibility()) === 'hidden');
    const second = await launchToEnd(home, { display, args });
    assert.equal(second.code, 0, `${args}: ${second.stderr}`);
    await waitFor(`the main window shown after ${args}`, async () => (await main.visibility()) === 'visible');
  }
  const snapshot = await main.vault('snapshot');
  assert.deepEqual(snapshot.entries, []);
  main.close();
});

test('two launches at the same instant leave exactly one program', async (t) => {
  const home = makeHome();
  const a = await launch(home, { display, debug: false });
  const b = await launch(home, { display, debug: false });
  t.after(async () => {
    await a.stop();
    await b.stop();
    home.remove();
  });
  const first = await Promise.race([a.exited.then(() => a), b.exited.then(() => b)]);
  assert.equal(first.child.exitCode, 0, first.stderr);
  const survivor = first === a ? b : a;
  await new Promise((r) => setTimeout(r, 1000));
  assert.ok(survivor.alive(), survivor.stderr);
});

test('the shell actions open the backups folder and the downloads page, and choose the folder', async (t) => {
  const { home, run } = await startIn(t, { display });
  const main = await page(run);

  assert.deepEqual(await main.vault('open-backups'), { ok: true });
  const backups = path.join(home.dataDir, 'backups');
  assert.ok(fs.statSync(backups).isDirectory());
  assert.deepEqual(await main.vault('downloads'), { ok: true });
  await waitFor('the opener', () => home.opened().length === 2);
  assert.deepEqual(home.opened().sort(),
    [pathToFileURL(backups).href, 'https://tessary.app/download/'].sort());

  // Cancelled: the snapshot comes back unchanged.
  fs.writeFileSync(home.pickerScript, '\n');
  const unchanged = await main.vault('choose-backup');
  assert.equal(unchanged.backup_dir, backups);
  const chosen = path.join(home.dir, 'my backups');
  fs.writeFileSync(home.pickerScript, `${chosen}\n`);
  const changed = await main.vault('choose-backup');
  assert.equal(changed.backup_dir, chosen);
  assert.equal(changed.settings.backup_dir, chosen);
  assert.deepEqual(home.pickerAsked(), ['选择备份目录', '选择备份目录']);
  main.close();
});

test('without a system tray, closing the main window ends the program even with the tray setting on', async (t) => {
  const { run } = await startIn(t);  // offscreen: no tray at all
  const main = await page(run, PAGE);
  assert.equal((await main.vault('snapshot')).settings.tray, true);
  await main.evaluate('window.close(); 1');
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  main.close();
});

test('the quick window\'s title follows the locale setting, switching without a restart and kept after one', async (t) => {
  const { home, run } = await startIn(t, { display });
  const main = await page(run);
  assert.equal((await launchToEnd(home, { args: ['--quick'], display })).code, 0);
  await page(run, QUICK);
  // The program's shown windows (the main window and the tray icon's are both "Tessary").
  const titles = (program) => xdotool(display, ['search', '--onlyvisible', '--pid', String(program.child.pid)])
    .split('\n').filter(Boolean).map((w) => xdotool(display, ['getwindowname', w]));
  const quickTitle = (program) => titles(program).find((name) => name.startsWith('Tessary ·'));
  await waitFor('the Chinese title', () => quickTitle(run) === 'Tessary · 快速复制');
  for (const [locale, shown] of [['en', 'Tessary · Quick copy'], ['zh', 'Tessary · 快速复制'], ['en', 'Tessary · Quick copy']]) {
    await main.vault('settings', settingsWith(await main.vault('snapshot'), { locale }));
    await waitFor(`the title in ${locale}`, () => quickTitle(run) === shown);
  }
  assert.ok(titles(run).includes('Tessary'));

  main.close();
  await run.stop();
  const again = await launch(home, { args: ['--quick'], display });
  try {
    await page(again, QUICK);
    await waitFor('the English title after a restart', () => quickTitle(again) === 'Tessary · Quick copy');
  } finally {
    await again.stop();
  }
});
