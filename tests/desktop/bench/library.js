'use strict';
// Figures, not a test: the real desktop program (its own engine, on a virtual display)
// with libraries of 100 to 100,000 entries of about 1.2 KB. For each size: start → list
// painted, opening an entry, save from the editor → list painted, search keystrokes →
// painted (a query matching almost everything, a few entries, none), frame times while
// the list scrolls, a jump to the middle of the list, and PSS of the whole process tree
// with the main window and with both windows. Every "painted" figure runs to the frame
// after the change shows. Search keystrokes cover queries of one, two and more characters,
// Latin and Chinese, matching almost every entry, a few and none.
// With --trace, each save and keystroke is followed by its last run's timeline: the bridge
// calls (action, bytes out and back, when asked and answered), the announcements, the
// frames and the renders that changed the page, in ms since the input.
//   node bench/library.js [sizes...] [--runs N] [--trace]      (after scripts/build.sh dev)

const os = require('node:os');
const { breakdown, memory } = require('../lib/memory');
const {
  PAGE, QUICK, attach, backupRecord, clickTrayIcon, importPrompts, launch, makeHome, sleep, startDisplay, waitFor,
} = require('../lib/program');

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 3;
const traceAt = args.indexOf('--trace');
const TRACE = traceAt >= 0 && args.splice(traceAt, 1).length > 0;
const SIZES = args.length ? args.map(Number) : [100, 1000, 10000, 100000];

const WORDS = ['prompt', 'summary', 'review', 'draft', 'translate', 'outline', 'report', 'email', 'plan', 'idea'];
const HAN = '请把下面的内容整理成清楚的要点并保留原文中的关键数据和结论';
// Memory is read once the program has tidied up after a whole snapshot (the page's garbage
// collection, the allocator handing freed blocks back): what a user sees after a moment.
const SETTLE_MS = 3000;
const RARE = 'kiwi'; // in one entry of 9,973: "a few" matches at every size
const RARE_HAN = '猕猴桃'; // likewise
const RARE_ONE = 'ж'; // one character, in one entry of 997

function record(i) {
  let body = i % 9973 === 0 ? `${RARE} ${RARE_HAN} ` : '';
  if (i % 997 === 0) body += `${RARE_ONE} `;
  body += 'email 请把 '; // early, so every row's preview shows the "almost all" matches
  while (body.length < 900) body += `${WORDS[(i + body.length) % WORDS.length]} ${HAN.slice(0, 12 + (i % 10))} `;
  return backupRecord({
    id: `bench-${i}`,
    title: `${WORDS[i % WORDS.length]} ${i}`,
    body,
    tags: [WORDS[(i * 7) % WORDS.length], WORDS[(i * 3) % WORDS.length]],
  });
}

// In the page: waits, frame by frame, until `done()` holds, then for the frame after it
// to be painted; answers the milliseconds since `start`. `done()` is asked once each
// frame's callbacks have run (in a task they queue), so that what the page drew in that
// frame counts whether its callback ran before this one or after.
const UNTIL_PAINTED = `(start, done) => new Promise((resolve) => {
  const frame = () => requestAnimationFrame(() => setTimeout(() => {
    if (!done()) { frame(); return; }
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
  }, 0));
  frame();
})`;

function timed(page, act, done) {
  return page.evaluate(`(() => { if (window.__trace) window.__trace.length = 0;
    const start = performance.now(); if (window.__trace) window.__trace.start = start; ${act};
    return (${UNTIL_PAINTED})(start, () => { if (window.__trace) window.__trace.push({ t: performance.now(), what: 'frame' }); ${done} })
      .then((ms) => { if (window.__trace) window.__trace.push({ t: start + ms, what: 'painted' }); return ms; }); })()`);
}

// Notes every message through the page's channel to the core, every render of the store
// (with its length) and every other change of the page (the list painting itself as it
// measures or scrolls), for --trace. Installed on the running page: the page's own
// modules, imported again, are the same instances.
const TRACE_HOOK = `(async () => {
  const transport = window.qt && window.qt.webChannelTransport;
  if (window.__trace || !transport) return;
  const log = (window.__trace = []);
  const note = (entry) => log.push(Object.assign({ t: performance.now() }, entry));
  const names = new Map(); // message id → action
  const send = transport.send;
  transport.send = function (message) {
    const m = JSON.parse(message);
    if (m.type === 6 && Array.isArray(m.args) && m.args.length === 3) {
      names.set(m.id, m.args[1]);
      note({ what: 'call', id: m.id, action: m.args[1], bytes: m.args[2].length });
    }
    return send.call(transport, message);
  };
  const receive = transport.onmessage;
  transport.onmessage = function (message) {
    const text = typeof message.data === 'string' ? message.data : JSON.stringify(message.data);
    const m = JSON.parse(text);
    if (m.type === 10 && names.has(m.id)) {
      note({ what: 'answer', id: m.id, action: names.get(m.id), bytes: text.length });
      names.delete(m.id);
    } else if (m.type === 1) {
      note({ what: 'announced', bytes: text.length });
    }
    return receive.call(transport, message);
  };
  const store = await import(new URL('store.js', location.href).href);
  const { renderWindow } = await import(new URL('render.js', location.href).href);
  let rendering = false;
  store.setRenderer((s) => {
    const begun = performance.now();
    rendering = true;
    try {
      renderWindow(s);
    } finally {
      rendering = false;
      log.push({ t: begun, what: 'render', ms: performance.now() - begun });
    }
  });
  new MutationObserver(() => { if (!rendering) note({ what: 'painted itself' }); }).observe(
    document.getElementById('app'), { subtree: true, childList: true, characterData: true, attributes: true });
})()`;

const kb = (n) => (n >= 1024 ? `${(n / 1024).toFixed(1)} KB` : `${n} B`);

// The timeline of the last run measured, with what followed it for a moment.
const takeTrace = async (page) => {
  if (!TRACE) return null;
  await settle(page, 200);
  return page.evaluate('({ start: window.__trace.start, log: window.__trace.slice() })');
};

function printTrace(trace) {
  if (!trace) return;
  const { start, log } = trace;
  const at = (e) => `+${(e.t - start).toFixed(1).padStart(6)}`;
  const lines = [];
  const asked = new Map();
  for (const e of log) {
    if (e.what === 'call') {
      asked.set(e.id, e.t);
      lines.push(`${at(e)}  → ${e.action} (${kb(e.bytes)})`);
    } else if (e.what === 'answer') {
      lines.push(`${at(e)}  ← ${e.action} (${kb(e.bytes)}, ${(e.t - asked.get(e.id)).toFixed(1)} ms)`);
    } else if (e.what === 'announced') {
      lines.push(`${at(e)}  ← announced`);
    } else if (e.what === 'render') {
      lines.push(`${at(e)}  render (${e.ms.toFixed(1)} ms)`);
    } else {
      lines.push(`${at(e)}  ${e.what}`);
    }
  }
  for (const line of lines) console.log(`      ${line}`);
}

const settle = (page, ms = 300) =>
  page.evaluate(`new Promise((r) => requestAnimationFrame(() => setTimeout(r, ${ms})))`);

// Typing in the search box the way a key does: the value changes, then an input event.
const TYPE = (text) => `{ const box = document.getElementById('search'); box.focus();
  box.value = ${JSON.stringify(text)}; box.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' })); }`;

const rowsText = "Array.from(document.querySelectorAll('.list .row')).map((r) => r.textContent.toLowerCase())";

async function keystroke(page, before, text) {
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    await page.evaluate(TYPE(before));
    await settle(page);
    const needle = JSON.stringify(text.toLowerCase());
    const total = await page.evaluate(
      "(() => { const r = document.querySelector('.list .row'); return r ? Number(r.getAttribute('aria-setsize')) : 0; })()");
    // Clearing the search is done when a painted row belongs to a longer list than the
    // narrow result (a screenful may hold fewer rows than that result had).
    // The rows shown before may already pass the check (every row holds "e"): the list
    // also has to say it shows the answer of the new query (not busy).
    const answered = "document.querySelector('.list').getAttribute('aria-busy') === 'false'";
    const done = text === ''
      ? `const r = document.querySelector('.list .row:not(.loading)'); return ${answered} && !!r && Number(r.getAttribute('aria-setsize')) > ${total};`
      : `const rows = ${rowsText}; return ${answered} && (rows.length ? rows.every((t) => t.includes(${needle})) : !!document.querySelector('.list .empty'));`;
    times.push(await timed(page, TYPE(text), done));
  }
  times.trace = await takeTrace(page);
  await page.evaluate(TYPE(''));
  await settle(page);
  return times;
}

// Start → the first list row painted, measured from the program's launch.
async function startToList(run) {
  const page = await attach(run, PAGE, 120000, 20);
  await waitFor('the list', () => page.evaluate("!!document.querySelector('.list .row')").catch(() => false), 600000);
  const at = await page.evaluate(
    'new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.timeOrigin + performance.now()), 0)))');
  return { page, ms: at - run.started };
}

async function openEntry(page, index) {
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const k = index + r;
    await settle(page);
    times.push(await timed(page,
      `window.__benchRow = document.querySelectorAll('.list button[data-id]')[${k}]; window.__benchRow.click()`,
      `const t = document.querySelector('#editor-form [name="title"]');
       return !!t && t.value === window.__benchRow.querySelector('strong').textContent;`));
  }
  times.trace = await takeTrace(page);
  return times;
}

async function saveEntry(page) {
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    await settle(page);
    const title = `saved ${Date.now()} ${r}`;
    times.push(await timed(page,
      `{ const form = document.getElementById('editor-form'); form.elements.title.value = ${JSON.stringify(title)};
       form.dispatchEvent(new InputEvent('input', { bubbles: true })); form.requestSubmit(); }`,
      `return Array.from(document.querySelectorAll('.list .row strong')).some((s) => s.textContent === ${JSON.stringify(title)})
         && !!document.querySelector('#editor-form button[type="submit"] .dirty-mark.clean');`));
  }
  times.trace = await takeTrace(page);
  return times;
}

// Scrolls the list by a screenful every frame, 60 frames: frame intervals in ms.
function scrollFrames(page) {
  return page.evaluate(`new Promise((resolve) => {
    const list = document.querySelector('.list');
    const step = Math.max(100, list.clientHeight);
    const stamps = [];
    let n = 0;
    const frame = (t) => {
      stamps.push(t);
      if (n++ === 60) { resolve(stamps.slice(1).map((s, i) => s - stamps[i])); return; }
      list.scrollTop = (list.scrollTop + step) % Math.max(1, list.scrollHeight - list.clientHeight);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  })`);
}

// Jumps to the middle of the list: the time until rows of the middle are painted with
// their text (a window that loads rows as they come into view shows them by then).
async function jumpToMiddle(page) {
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    await page.evaluate("document.querySelector('.list').scrollTop = 0");
    await settle(page, 500);
    times.push(await timed(page,
      `{ const list = document.querySelector('.list'); list.scrollTop = (list.scrollHeight - list.clientHeight) * ${0.5 + r * 0.01}; }`,
      `const list = document.querySelector('.list'); const box = list.getBoundingClientRect();
       const mid = box.top + box.height / 2;
       const row = Array.from(list.querySelectorAll('.row')).find((el) => { const b = el.getBoundingClientRect(); return b.top <= mid && b.bottom >= mid; });
       return !!row && !!row.querySelector('strong') && row.querySelector('strong').textContent.trim() !== '';`));
  }
  return times;
}

// [label, text before the keystroke, text after]
const QUERIES = [
  ['one Latin, almost all      ', '', 'e'],
  ['two Latin, almost all      ', 'e', 'em'],
  ['one Latin, a few           ', '', RARE_ONE],
  ['more Latin, a few          ', RARE.slice(0, -1), RARE],
  ['more Latin, none           ', RARE, `${RARE}q`],
  ['one Chinese, almost all    ', '', '请'],
  ['two Chinese, almost all    ', '请', '请把'],
  ['two Chinese, a few         ', RARE_HAN.slice(0, 1), RARE_HAN.slice(0, 2)],
  ['more Chinese, a few        ', RARE_HAN.slice(0, 2), RARE_HAN],
  ['one Chinese, none          ', '', '龘'],
  ['two Chinese, none          ', '龘', '龘龘'],
  ['more → none (clear)        ', RARE, ''],
];

const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const ms = (x) => (x >= 1000 ? `${(x / 1000).toFixed(2)} s` : `${x.toFixed(0)} ms`);
const range = (xs) => (xs.length === 1 ? ms(xs[0]) : `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`);

async function measure(display, n) {
  const home = makeHome();
  try {
    const seeded = Date.now();
    // In batches: a million records at once would not fit in this script's heap.
    for (let from = 0; from < n; from += 10000) {
      importPrompts(home, Array.from({ length: Math.min(10000, n - from) }, (_, i) => record(from + i)),
        { firstPart: from / 10000 + 1 });
    }
    console.log(`\n${n} entries (seeded in ${ms(Date.now() - seeded)})`);

    const starts = [];
    let run;
    let page;
    for (let r = 0; r < RUNS; r++) {
      if (run) await run.stop();
      run = await launch(home, { display });
      ({ page, ms: starts[r] } = await startToList(run));
      if (r < RUNS - 1) page.close();
    }
    console.log(`  start → list painted           ${range(starts)}`);
    if (TRACE) await page.evaluate(TRACE_HOOK);
    await settle(page, 1000);
    const opens = await openEntry(page, 1);
    console.log(`  open an entry                  ${range(opens)}`);
    printTrace(opens.trace);
    const saves = await saveEntry(page);
    console.log(`  save → list painted            ${range(saves)}`);
    printTrace(saves.trace);
    for (const [label, before, text] of QUERIES) {
      const times = await keystroke(page, before, text);
      console.log(`  keystroke ${label}  ${range(times)}`);
      printTrace(times.trace);
    }
    await settle(page, 500);
    console.log(`  jump to the middle → painted   ${range(await jumpToMiddle(page))}`);
    await settle(page, 500);
    const frames = await scrollFrames(page);
    console.log(`  scroll frames                  median ${ms(median(frames))}, p95 ${ms(sorted(frames)[Math.floor(frames.length * 0.95)])}, max ${ms(Math.max(...frames))}`);
    await sleep(SETTLE_MS);
    const one = memory(run.child.pid);
    clickTrayIcon(display);
    const quick = await attach(run, QUICK, 120000);
    await waitFor('the quick list', () => quick.evaluate("!!document.querySelector('.list .row')").catch(() => false), 600000);
    await sleep(SETTLE_MS);
    const two = memory(run.child.pid);
    console.log(`  PSS main window / both windows ${one.pss.toFixed(0)} MB / ${two.pss.toFixed(0)} MB (RSS ${two.rss.toFixed(0)} MB)`);
    console.log(`    main window: ${breakdown(one)}`);
    console.log(`    both windows: ${breakdown(two)}`);
    // The pages' JavaScript heaps, as they are and after a full collection (read after the
    // figures above, which show what a user's program holds without one).
    const mb = ({ usedSize, totalSize }) => `${(usedSize / 1048576).toFixed(1)} MB used of ${(totalSize / 1048576).toFixed(1)} MB`;
    for (const [name, p] of [['main', page], ['quick', quick]]) {
      const as = await p.send('Runtime.getHeapUsage');
      await p.send('HeapProfiler.collectGarbage');
      console.log(`    ${name} page's heap ${mb(as)}; after a collection ${mb(await p.send('Runtime.getHeapUsage'))}`);
    }
    quick.close();
    page.close();
    await run.stop();
  } finally {
    home.remove();
  }
}

(async () => {
  console.log(`The program's engine (Qt WebEngine, Chromium 102) on Xvfb; ${os.cpus().length} cores; load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}; medians (min–max) of ${RUNS}`);
  const display = await startDisplay({ tray: true });
  try {
    for (const n of SIZES) await measure(display, n);
  } finally {
    await display.stop();
  }
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
