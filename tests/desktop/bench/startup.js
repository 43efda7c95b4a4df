'use strict';
// Figures, not a test: cold start to first paint (offscreen and on a virtual display),
// and the memory of the program's whole process tree (RSS and PSS) with the main window
// and with both windows.  Usage: node bench/startup.js [runs]

const { memory } = require('../lib/memory');
const {
  QUICK, clickTrayIcon, launch, makeHome, page, sleep, startDisplay,
} = require('../lib/program');

const runs = Number(process.argv[2] || 5);

async function firstPaintMs(run) {
  const main = await page(run);
  for (;;) {
    const at = await main.evaluate(
      "(() => { const p = performance.getEntriesByName('first-paint')[0]; return p ? performance.timeOrigin + p.startTime : 0; })()");
    if (at) {
      main.close();
      return at - run.started;
    }
    await sleep(50);
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}, ${xs.length} runs)`;

(async () => {
  const display = await startDisplay({ tray: true });
  try {
    for (const [label, options] of [['offscreen', {}], ['Xvfb', { display }]]) {
      const times = [];
      for (let i = 0; i < runs; i++) {
        const home = makeHome();
        const run = await launch(home, options);
        times.push(await firstPaintMs(run));
        await run.stop();
        home.remove();
      }
      console.log(`cold start to first paint, ${label}: ${fmt(times)}`);
    }

    const home = makeHome();
    const run = await launch(home, { display });
    (await page(run)).close();
    await sleep(2000);
    const one = memory(run.child.pid);
    console.log(`memory, main window: RSS ${one.rss.toFixed(0)} MB, PSS ${one.pss.toFixed(0)} MB (${one.processes} processes)`);
    clickTrayIcon(display);
    (await page(run, QUICK)).close();
    await sleep(2000);
    const two = memory(run.child.pid);
    console.log(`memory, main and quick windows: RSS ${two.rss.toFixed(0)} MB, PSS ${two.pss.toFixed(0)} MB (${two.processes} processes)`);
    await run.stop();
    home.remove();
  } finally {
    await display.stop();
  }
})();
