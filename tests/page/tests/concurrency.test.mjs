// The desktop program (here the page harness, the same core behind the page's bridge) and
// tessary-vault are both meant to be usable on one vault at once. Three tessary-vault
// processes and the harness save and back up side by side: no answer may warn falsely,
// every save must arrive, and every backup folder must hold a matching pair.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFile, readdir } from 'node:fs/promises';
import { startHarness, record, repoRoot } from '../support/harness.mjs';
import { scratchDir } from '../support/page.mjs';

const run = promisify(execFile);
const CLI = process.env.TESSARY_VAULT || path.join(repoRoot, 'build/dev/tools/tessary-vault/tessary-vault');
const ROUNDS = 12;

async function cli(dataDir, ...args) {
  const { stdout } = await run(CLI, ['--data-dir', dataDir, ...args], { maxBuffer: 1 << 26 });
  return JSON.parse(stdout);
}

// The folder's prompts.md must describe exactly the library of its restore.json.
async function checkPair(folder) {
  const doc = JSON.parse(await readFile(path.join(folder, 'restore.json'), 'utf8'));
  const text = await readFile(path.join(folder, 'prompts.md'), 'utf8');
  const titles = [...text.matchAll(/^## (.*)$/gm)].map((m) => m[1]);
  assert.deepEqual(titles, doc.prompts.map((p) => p.title), `pair in ${folder}`);
  return doc;
}

test('three tessary-vault processes and the page harness on one vault', async (t) => {
  const dataDir = path.join(await scratchDir(t, 'tessary-concurrency-'), 'data');
  const harness = await startHarness({ dataDir });
  t.after(() => harness.stop());
  const warnings = [];
  const saved = [];

  const cliWorker = async (w) => {
    for (let i = 0; i < ROUNDS; i++) {
      const title = `cli ${w} ${i}`;
      const snapshot = await cli(dataDir, 'save', JSON.stringify(record({ title })));
      saved.push(title);
      if (snapshot.warning) warnings.push(`${title}: ${snapshot.warning}`);
      if (i % 3 === 2) await cli(dataDir, 'backup');
    }
  };
  const harnessWorker = async () => {
    for (let i = 0; i < ROUNDS; i++) {
      const title = `page ${i}`;
      const snapshot = await harness.vault('save', record({ title }));
      saved.push(title);
      if (snapshot.warning) warnings.push(`${title}: ${snapshot.warning}`);
      if (i % 4 === 3) await harness.vault('backup');
    }
  };
  await Promise.all([cliWorker(1), cliWorker(2), cliWorker(3), harnessWorker()]);

  assert.deepEqual(warnings, []);
  const final = await harness.vault('snapshot');
  assert.equal(final.warning, '');
  assert.deepEqual(final.entries.map((e) => e.title).sort(), saved.slice().sort());

  const ownerDir = path.join(dataDir, 'backups', 'guest');
  const names = (await readdir(ownerDir)).sort();
  assert.ok(names.length >= 2, names.join(' '));
  assert.ok(names.every((n) => /^\d{4}-\d{2}-\d{2}(_\d{2}-\d{2}-\d{2}-\d{9})?$/.test(n)), names.join(' '));
  const docs = [];
  for (const name of names) docs.push(await checkPair(path.join(ownerDir, name)));
  // The folder written last holds the whole library. That may be a manual one: a manual
  // backup records the content it wrote, so today's automatic folder is not written again
  // for the same content.
  assert.ok(names.some((n) => n.length === 10), names.join(' '));
  const newest = docs.reduce((a, b) => (b.created_at > a.created_at ? b : a));
  assert.equal(newest.prompts.length, saved.length);
});
