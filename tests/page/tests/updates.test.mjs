// The pages hold what they show (the overview and a window of rows) and ask again when the
// core announces a change. A random sequence of actions from the main and the quick window,
// from another program on the same vault, and syncs against a loopback service that also
// brings changes from another device: after each step what both pages hold equals what the
// core answers for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, openPage, record, idOf, signIn, WAIT_MS } from '../support/harness.mjs';
import { countOf, settle, toast, until } from '../support/page.mjs';

const STEPS = 40;
const SEED = Number(process.env.TESSARY_TEST_SEED || Math.floor(Math.random() * 1e9));

// mulberry32: a small seeded generator, so a failing sequence can be replayed.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PROMPT_FIELDS = ['id', 'title', 'body', 'tags', 'created_at', 'updated_at', 'last_used_at', 'deleted_at', 'purged_at', 'conflict_of', 'revision'];

// The sync service: accepts every pushed change (the service's version is the change with
// the next revision; a purge is confirmed without one) and hands out queued remote records.
async function startService() {
  const service = { remote: [], pushes: 0 };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.method === 'POST') {
        service.pushes += 1;
        const acknowledgements = JSON.parse(body).changes.map((change) => {
          const ack = { id: change.id, operation_id: change.operation_id, accepted: true, accepted_revision: change.revision + 1 };
          if (!change.purged) {
            ack.prompt = Object.fromEntries(PROMPT_FIELDS.map((k) => [k, change[k]]));
            ack.prompt.revision = change.revision + 1;
          }
          return ack;
        });
        res.end(JSON.stringify({ acknowledgements }));
      } else {
        res.end(JSON.stringify({ protocol: 2, changes: service.remote.splice(0) }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.url = `http://127.0.0.1:${server.address().port}`;
  service.stop = () => new Promise((resolve) => server.close(resolve));
  return service;
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

// In a page: runs one of its own changing actions, as its handlers do.
const RUN = async ([action, payload]) => {
  const { change } = await import('./core_data.js');
  // A refused action (an entry gone meanwhile, a failing sync) is a step like any other.
  await change(action, payload).catch(() => {});
};

// What a page holds of the core's answers: its overview and its window of rows.
const heldBy = (page) =>
  page.evaluate(async () => {
    const { state } = await import('./store.js');
    const w = state.list;
    return { overview: state.overview, key: w.key, offset: w.offset, total: w.total, rows: w.rows };
  });

// What the core answers now for what `held` holds.
async function coreAnswerFor(harness, held) {
  const [view, query, order] = JSON.parse(held.key);
  const rows = await harness.vault('rows', { view, query, order, offset: held.offset, limit: Math.max(1, held.rows.length) });
  return { overview: await harness.vault('overview'), key: held.key, offset: held.offset, total: rows.total, rows: rows.rows };
}

test('what both windows hold equals the core\'s answers after every step of a random sequence', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  const { page: main, harness, done } = await openPage(t, browser, {
    harness: { env: { TESSARY_SERVICE_URL: service.url } },
    seed: async (h) => {
      await signIn(h, 'me@example.com');
      await h.meta('session', 'token-1');
      await h.rows(Array.from({ length: 30 }, (_, i) => record({ id: idOf(i + 1), title: `entry ${i + 1}` })), 'acct-1');
    },
  });
  const quick = await browser.context.newPage();
  t.after(() => quick.close().catch(() => {}));
  await quick.goto(harness.url + '?quick=1');
  await quick.locator('.shell').waitFor({ timeout: WAIT_MS });

  const random = generator(SEED);
  const pick = (list) => list[Math.floor(random() * list.length)];
  let made = 0;
  const fresh = () => `step ${made++} ${random().toString(36).slice(2, 7)}`;

  const steps = [
    ['save a new entry', (page) => page.evaluate(RUN, ['save', record({ id: '', title: fresh(), revision: 0 })])],
    ['edit an entry', async (page, live) => page.evaluate(RUN, ['save', { ...pick(live), title: fresh(), tags: [fresh()] }])],
    ['move to the trash', (page, live) => page.evaluate(RUN, ['delete', { id: pick(live).id }])],
    ['restore from the trash', async (page, live, all) => {
      const binned = all.filter((e) => e.deleted_at && !e.purged_at);
      if (binned.length) await page.evaluate(RUN, ['restore', { id: pick(binned).id }]);
    }],
    ['purge', (page, live) => page.evaluate(RUN, ['purge', { id: pick(live).id }])],
    ['change a setting', async (page) => {
      const settings = (await heldBy(page)).overview.settings;
      await page.evaluate(RUN, ['settings', { ...settings, locale: settings.locale === 'en' ? 'zh' : 'en' }]);
    }],
    ['sync', (page) => page.evaluate(RUN, ['sync', null])],
    ['sync with a change from another device', (page, live) => {
      service.remote.push({ ...record({ id: `remote-${made}`, title: fresh() }), revision: 5 });
      if (live.length) service.remote.push({ ...pick(live), title: fresh(), revision: 99, operation_id: undefined });
      return page.evaluate(RUN, ['sync', null]);
    }],
    ['another program saves', async () => {
      await harness.vault('save', record({ id: '', title: fresh(), revision: 0 }));
    }],
    ['two refreshes cross', (page) =>
      page.evaluate(async () => {
        const { refresh } = await import('./core_data.js');
        await Promise.all([refresh(), refresh()]);
      })],
  ];

  for (let step = 0; step < STEPS; step++) {
    const full = await harness.vault('snapshot');
    const live = full.entries.filter((e) => !e.deleted_at && !e.purged_at);
    const [name, act] = pick(steps);
    const [label, page] = random() < 0.5 ? ['main', main] : ['quick', quick];
    await act(page, live.length ? live : full.entries, full.entries);
    // The other window learns of the change through the change event: wait until what both
    // hold settles on the core's answers.
    const deadline = Date.now() + 10000;
    for (;;) {
      const held = [await heldBy(main), await heldBy(quick)];
      const expected = [await coreAnswerFor(harness, held[0]), await coreAnswerFor(harness, held[1])];
      const equal = held.every((h, i) => {
        try {
          assert.deepEqual(h, expected[i]);
          return true;
        } catch {
          return false;
        }
      });
      if (equal) break;
      if (Date.now() > deadline) {
        held.forEach((h, i) => assert.deepEqual(h, expected[i], `seed ${SEED}, step ${step}: ${name} from the ${label} window`));
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  assert.ok(service.pushes > 0, 'the sequence reached the sync service');
  await done();
});

// The announcements this window hears from now on.
const heardFrom = (page) =>
  page.evaluate(async () => {
    const vault = await (await import('./bridge.js')).connectBridge();
    window.__heard = 0;
    vault.vaultChanged.connect(() => {
      window.__heard += 1;
    });
  });

test('a window does not ask again about its own change; one from elsewhere at most once an announcement', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: (h) => h.rows([record({ id: idOf(1), title: 'one' })]) });
  await settle(500);
  await heardFrom(page);
  const fetches = await countOf(harness, 'overview');
  await page.click(`[data-id="${idOf(1)}"]`);
  await page.fill('#editor-form [name="title"]', 'one, edited');
  await page.click('#editor-form [type="submit"]');
  await toast(page, '已保存到本机');
  await settle(500);
  // The save's answer brings its change; each other announcement (the status it set, say)
  // is asked about at most once, the save's own never.
  const heard = await page.evaluate(() => window.__heard);
  const asked = (await countOf(harness, 'overview')) - fetches;
  assert.ok(heard >= 1 && asked >= 1 && asked <= heard, `asked ${asked} times for ${heard} announcements`);

  const before = await countOf(harness, 'overview');
  const heardBefore = await page.evaluate(() => window.__heard);
  await harness.vault('save', record({ id: '', title: 'from elsewhere', revision: 0 }));
  await until(page, () => Array.from(document.querySelectorAll('.row strong'), (s) => s.textContent).includes('from elsewhere'));
  await settle(500);
  const heardElsewhere = (await page.evaluate(() => window.__heard)) - heardBefore;
  const askedElsewhere = (await countOf(harness, 'overview')) - before;
  assert.ok(askedElsewhere >= 1 && askedElsewhere <= heardElsewhere, `asked ${askedElsewhere} times for ${heardElsewhere} announcements`);
  await done();
});
