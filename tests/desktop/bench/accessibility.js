'use strict';
// Figures, not a test: what the page's accessibility costs the real program (its own engine,
// on a virtual display) with a library of N entries: start → list painted and PSS of the
// whole process tree, without a session bus, with the accessibility bus and no screen
// reader on, and with a screen reader on (the engine then keeps the page's tree).
//   node bench/accessibility.js [entries] [--runs N]      (after scripts/build.sh dev)

const { breakdown, memory } = require('../lib/memory');
const { PAGE, attach, backupRecord, importPrompts, launch, makeHome, sleep, startDisplay, waitFor } = require('../lib/program');
const { accessibleTree, nodes, startAccessibilityBus } = require('../lib/accessibility');

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 3;
const ENTRIES = args.length ? Number(args[0]) : 100;
const SETTLE_MS = 3000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(display, home, env) {
  const run = await launch(home, { display, env });
  const page = await attach(run, PAGE, 120000, 20);
  await waitFor('the list', () => page.evaluate("!!document.querySelector('.list .row')").catch(() => false), 120000);
  const at = await page.evaluate(
    'new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.timeOrigin + performance.now()), 0)))');
  await sleep(SETTLE_MS);
  const m = memory(run.child.pid);
  page.close();
  await run.stop();
  return { ms: at - run.started, m };
}

async function main() {
  const display = await startDisplay();
  const home = makeHome();
  const prompts = Array.from({ length: ENTRIES }, (_, i) =>
    backupRecord({ id: `a11y-${i}`, title: `entry ${i}`, body: 'text '.repeat(200), tags: ['one', 'two'] }));
  importPrompts(home, prompts);
  console.log(`The program's engine (Qt WebEngine 6.4) on Xvfb, ${ENTRIES} entries; medians of ${RUNS}`);
  try {
    for (const [label, screenReader] of [['no session bus', null], ['bus, no screen reader', false], ['bus, screen reader on', true]]) {
      const bus = screenReader === null ? null : await startAccessibilityBus(display, { screenReader });
      const results = [];
      for (let r = 0; r < RUNS; r++) results.push(await measure(display, home, bus ? bus.env : {}));
      let tree = '';
      if (bus) {
        const run = await launch(home, { display, env: bus.env, debug: false });
        await sleep(6000);
        tree = `, ${[...nodes(accessibleTree(bus))].length} accessible nodes`;
        await run.stop();
        await bus.stop();
      }
      const pss = results.map((x) => x.m.pss);
      // Shared library pages make PSS move with whatever else runs; the anonymous part does not.
      const anon = results.map((x) => x.m.parts.reduce((sum, p) => sum + p.anon, 0));
      console.log(`  ${label.padEnd(24)} start → list ${median(results.map((x) => x.ms)).toFixed(0)} ms, ` +
        `PSS ${median(pss).toFixed(0)} MB (${Math.min(...pss).toFixed(0)}–${Math.max(...pss).toFixed(0)}), ` +
        `anonymous ${median(anon).toFixed(0)} MB (${Math.min(...anon).toFixed(0)}–${Math.max(...anon).toFixed(0)})${tree}`);
      console.log(`    ${breakdown(results[results.length - 1].m)}`);
    }
  } finally {
    home.remove();
    await display.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
