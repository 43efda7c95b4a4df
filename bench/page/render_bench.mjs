// Page benchmark in the TEST BROWSER (Debian's Chromium, far newer than the program's
// engine): its figures are the test browser's, never the program's. The program's own
// figures come from tests/desktop/bench/library.js.
// For libraries of 1,000 and 10,000 entries (about 1.2 KB each, mixed
// Chinese and English), the time of a full render and of a search keystroke, each up to
// the paint that shows the rows the core answered, and of a whole start (page load, the
// overview and the first rows through the harness's WebSocket bridge, first paint). Prints figures; asserts nothing. Figures depend on the
// machine's load: the load average is printed with them.
//   node bench/page/render_bench.mjs [sizes...]     (after scripts/build.sh dev and
//                                                    npm ci in tests/page)
import { performance } from 'node:perf_hooks';
import { loadavg } from 'node:os';
import { startHarness, launchBrowser, record } from '../../tests/page/support/harness.mjs';

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const SIZES = sizes.length ? sizes : [1000, 10000];
const RUNS = 7;

const WORDS = ['prompt', 'summary', 'review', 'draft', 'translate', 'outline', 'report', 'email', 'plan', 'idea'];
const HAN = '请把下面的内容整理成清楚的要点并保留原文中的关键数据和结论';

function entry(i) {
  const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  let body = '';
  while (body.length < 900) body += `${WORDS[(i + body.length) % WORDS.length]} ${HAN.slice(0, 12 + (i % 10))} `;
  return record({
    id,
    title: `${WORDS[i % WORDS.length]} ${i}`,
    body,
    tags: [WORDS[(i * 7) % WORDS.length], WORDS[(i * 3) % WORDS.length]],
    operation_id: i % 5 === 0 ? `op-${i}` : null,
  });
}

// Runs `act` in the page and answers the milliseconds until the frame that shows its
// result is painted: the list asks the core for its rows, and says so (aria-busy) until
// they are in.
const TIMED = `(act) => new Promise((resolve) => {
  const start = performance.now();
  act();
  const painted = () => setTimeout(() => resolve(performance.now() - start), 0);
  const check = () => {
    const list = document.querySelector('.list');
    if (list && list.getAttribute('aria-busy') === 'true') requestAnimationFrame(check);
    else requestAnimationFrame(painted);
  };
  requestAnimationFrame(check);
})`;

async function timeInPage(page, body) {
  return page.evaluate(`(${TIMED})(() => { ${body} })`);
}

// Lets the previous frame and its garbage be done with, so each figure is one action's.
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300))));
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;

const browser = await launchBrowser();
try {
  console.log("Figures of the test browser (Debian's Chromium), not of the program's engine");
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}; medians of ${RUNS} (start: of 3)`);
  console.log('entries         start   full render   keystroke (all match)   keystroke (none match)');
  for (const n of SIZES) {
    const harness = await startHarness();
    try {
      const rows = Array.from({ length: n }, (_, i) => entry(i));
      for (let i = 0; i < rows.length; i += 2000) await harness.rows(rows.slice(i, i + 2000));

      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 980, height: 720 });
      const firsts = [];
      for (let r = 0; r < 3; r += 1) {
        const start = performance.now();
        await page.goto(harness.url);
        await page.locator('.row').first().waitFor({ timeout: 120000 });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
        firsts.push(performance.now() - start);
      }

      const renders = [];
      for (let r = 0; r < RUNS; r += 1) {
        await settle(page);
        renders.push(await timeInPage(page, "document.querySelector('[data-view=\"library\"]').click();"));
      }
      const keystroke = async (text) => {
        const times = [];
        for (let r = 0; r < RUNS; r += 1) {
          await page.fill('#search', '');
          await settle(page);
          times.push(
            await timeInPage(
              page,
              `const box = document.getElementById('search'); box.focus(); box.value = ${JSON.stringify(text)};
               box.dispatchEvent(new InputEvent('input', { bubbles: true, data: ${JSON.stringify(text)} }));`
            )
          );
        }
        return median(times);
      };
      const many = await keystroke('e');
      const none = await keystroke('q');
      console.log(`${String(n).padStart(7)}   ${fmt(median(firsts))}     ${fmt(median(renders))}               ${fmt(many)}                ${fmt(none)}`);
      await page.close();
    } finally {
      await harness.stop();
    }
  }
} finally {
  await browser.close();
}
