'use strict';
// What a screen reader gets from the real program, read through AT-SPI as one reads it:
// with the accessibility bus saying a screen reader is on, the page's tree is there (the
// search box, each row named by its title and described by the rest, the editor's fields,
// the "copied" confirmation, heard as it is said) and the focus is heard as it moves; with
// none on, the engine builds no tree of the page, and one turned on later gets it.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { backupRecord, page, sleep, startDisplay, startIn, waitFor } = require('../lib/program');
const { accessibleTree, listenToEvents, nodes, runAction, startAccessibilityBus } = require('../lib/accessibility');

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

const prompts = [
  backupRecord({ title: 'weekly report', body: 'Summarise the week in five lines.', tags: ['work', 'writing'] }),
  backupRecord({ title: 'translate', body: 'Translate into plain English.' }),
];

// The first node of the program's tree that `match` accepts, once there is one.
function findNode(bus, what, match) {
  return waitFor(what, () => [...nodes(accessibleTree(bus))].find(match), 20000);
}

// The program started on an accessibility bus whose screen reader is on or off; with `ears`,
// a listener is registered first, as a screen reader does before the program starts.
async function startOnBus(t, { screenReader, ears: listen = false }) {
  const bus = await startAccessibilityBus(display, { screenReader });
  t.after(() => bus.stop());
  let ears = null;
  if (listen) {
    ears = await listenToEvents(bus);
    t.after(() => ears.stop());
  }
  const { run } = await startIn(t, { display, prompts, env: bus.env });
  const main = await page(run);
  t.after(() => main.close());
  return { bus, ears, main };
}

test('a screen reader finds the search box, the rows by title, the editor fields and the "copied" confirmation', async (t) => {
  const { bus, ears, main } = await startOnBus(t, { screenReader: true, ears: true });

  const search = await findNode(bus, 'the search box', (n) => n.name === '搜索提示词');
  assert.ok(search.states.includes('focusable'), 'the search box takes the focus');
  // One control per row: its name is the title alone, the rest is its description.
  const row = await findNode(bus, 'the row by its title', (n) => n.role === 'push button' && n.name === 'weekly report');
  assert.match(row.description, /Summarise the week in five lines\./);
  assert.match(row.description, /work · writing/);

  // (An import gives entries new ids: the row is found by its title.)
  await main.evaluate(`[...document.querySelectorAll('.row button')].find((b) => b.querySelector('strong').textContent === 'weekly report').click()`);
  for (const [label, role] of [['标题', 'entry'], ['正文', 'entry'], ['标签，用逗号分隔', 'entry']]) {
    const field = await findNode(bus, `the editor's ${label} field`, (n) => n.name === label && n.states.includes('editable'));
    assert.ok(field, `${label} (${role})`);
  }

  // Pressing Copy is heard: the focus on the button, then the confirmation, which the
  // shell's notification says as events a screen reader speaks (the engine's bridge in Qt
  // 6.4 sends none for the page's live region); the page's region holds it too.
  const heard = ears.events.length;
  await main.click('[data-action="copy"]');
  await waitFor('the copy button focused, heard', () =>
    ears.events.slice(heard).some((e) => e.type === 'focus:' && e.name === '复制正文'));
  const said = (type) => ears.events.slice(heard).find((e) => e.type === type && e.role === 'notification');
  const shown = await waitFor('the confirmation shown, heard', () => said('object:state-changed:showing'));
  assert.equal(shown.name, '已复制：weekly report');
  assert.equal(shown.detail1, 1);
  assert.equal(said('object:property-change:accessible-name').name, '已复制：weekly report');
  await findNode(bus, 'the confirmation in the tree', (n) => n.name.startsWith('已复制'));
});

test('with no screen reader on, the engine keeps no tree of the page', async (t) => {
  const { bus, main } = await startOnBus(t, { screenReader: false });
  await waitFor('the list', () => main.evaluate("document.querySelectorAll('.row[data-key]').length === 2"));
  await sleep(1000);
  // The program is on the accessibility bus (so that a screen reader turned on later finds
  // it), its page an empty document.
  const documents = [...nodes(accessibleTree(bus))].filter((n) => n.role === 'document web');
  assert.equal(documents.length, 1);
  assert.deepEqual(documents[0].children, []);
});

test('a screen reader turned on after the start gets the page', async (t) => {
  const { bus, main } = await startOnBus(t, { screenReader: false });
  await waitFor('the list', () => main.evaluate("document.querySelectorAll('.row[data-key]').length === 2"));
  bus.setScreenReader(true);
  await waitFor('the search box over AT-SPI', () => [...nodes(accessibleTree(bus))].some((n) => n.name === '搜索提示词'), 8000);
  const row = await findNode(bus, 'the row by its title', (n) => n.role === 'push button' && n.name === 'weekly report');
  assert.ok(row.description.includes('Summarise the week'));
});

// The engine of Qt 6.4 offers its controls' focus as their one action, for real buttons too
// (its BrowserAccessibilityInterface::actionNames has nothing else): a screen reader's user
// moves to a row through it and presses with the keys.
test("a row's action through the accessibility interface moves the focus to it", async (t) => {
  const { bus, ears, main } = await startOnBus(t, { screenReader: true, ears: true });
  const row = await findNode(bus, 'the row by its title', (n) => n.role === 'push button' && n.name === 'translate');
  assert.ok(row.actions.includes('SetFocus'), row.actions.join());
  const heard = ears.events.length;
  assert.deepEqual(runAction(bus, 'translate', 'push button'), { done: true, action: 'SetFocus' });
  await waitFor('the row focused, heard', () =>
    ears.events.slice(heard).some((e) => e.type === 'focus:' && e.name === 'translate'));
  assert.equal(await main.evaluate("document.activeElement.querySelector('strong')?.textContent"), 'translate');
});
