'use strict';
// What the page and the environment cannot make the program do: leave its page for another
// address of its origin, or, in the installed program, answer a picker from a script.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { INSTALLED_PROGRAM, PAGE, launch, makeHome, page, sleep, startIn } = require('../lib/program');

test('a window stays on its page whatever address of the origin the page navigates to', async (t) => {
  const { run } = await startIn(t);
  const main = await page(run);
  await main.evaluate("window.__before = 'same document'; 1");
  for (const address of ['tessary://app/anything', 'tessary://app/', 'tessary://app/index.html?quick=2',
    'tessary://app/style.css', 'tessary://app/index.html?x=1&quick=1']) {
    await main.evaluate(`location.href = ${JSON.stringify(address)}; 1`);
    await sleep(500);
    assert.equal(await main.evaluate('location.href'), PAGE, address);
    assert.equal(await main.evaluate('window.__before'), 'same document', address);
  }
  // The bridge still answers: the window was never left without it.
  assert.equal((await main.vault('snapshot')).owner, 'guest');
  main.close();
});

test('the installed program never takes a picker answer from TESSARY_SCRIPTED_PICKER', async (t) => {
  const home = makeHome();
  fs.writeFileSync(home.pickerScript, `${home.dir}\n`);
  const run = await launch(home, { program: INSTALLED_PROGRAM });
  t.after(async () => {
    // The real folder dialog may still be open: no clean stop to wait for.
    run.child.kill('SIGKILL');
    await run.exited;
    home.remove();
  });
  const main = await page(run);
  await main.evaluate("window.__testBridge.vault('choose-backup', 'null', () => {}); 1");
  await sleep(3000);
  assert.deepEqual(home.pickerAsked(), []);
  assert.equal(fs.readFileSync(home.pickerScript, 'utf8'), `${home.dir}\n`);
  assert.equal((await main.vault('snapshot')).settings.backup_dir, '');
  main.close();
});
