'use strict';
// `tessary --quick`, the command a desktop binds to a global key: it shows the running
// program's quick window (search focused), hides it again when it has the focus, and the
// window then works by keys alone: type, Enter copies and hides it.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { QUICK, backupRecord, launchToEnd, page, startDisplay, startIn, waitFor } = require('../lib/program');

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

test('tessary --quick toggles the quick window of the running program, which then works by keys', async (t) => {
  const prompts = [
    backupRecord({ id: 'hotkey-1', title: 'greeting', body: 'hello there' }),
    backupRecord({ id: 'hotkey-2', title: 'farewell', body: 'goodbye' }),
  ];
  const { home, run } = await startIn(t, { display, prompts });
  await page(run);
  const quickKey = () => launchToEnd(home, { display, args: ['--quick'] });

  assert.equal((await quickKey()).code, 0);
  const quick = await page(run, QUICK);
  t.after(() => quick.close());
  await waitFor('the quick window shown', async () => (await quick.visibility()) === 'visible');
  await waitFor('the search focused', () => quick.evaluate("document.activeElement.id === 'search'"));

  await quick.send('Input.insertText', { text: 'fare' });
  await waitFor('the filter', () => quick.evaluate("document.querySelectorAll('.row').length === 1"));
  await quick.press('Enter', 13);
  await waitFor('the copy', () => quick.evaluate("(document.querySelector('.toast') || {}).textContent === '已复制：farewell'"));
  await waitFor('the quick window hidden', async () => (await quick.visibility()) === 'hidden');

  // The key again shows it, the search box ready; once more (it has the focus) hides it.
  await quickKey();
  await waitFor('the quick window shown again', async () => (await quick.visibility()) === 'visible');
  assert.equal(await quick.evaluate("document.activeElement.id + ' ' + document.getElementById('search').value"), 'search ');
  assert.equal(await quick.evaluate("document.querySelector('.row.current strong').textContent"), 'farewell');
  await waitFor('the window focused', () => quick.evaluate('document.hasFocus()'));
  await quickKey();
  await waitFor('the quick window hidden again', async () => (await quick.visibility()) === 'hidden');
});
