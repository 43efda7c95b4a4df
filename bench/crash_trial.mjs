#!/usr/bin/env node
// Crash trials: kills tessary-vault (SIGKILL) at random moments of save, import, backup and
// export, and after each kill checks what a user would find. Run by hand, not in CI:
//   node bench/crash_trial.mjs [--trials N] [--entries M] [--import-size K]
//                              [--ops save,import,backup,export]
//                              [--bin build/dev/tools/tessary-vault/tessary-vault]
// Prints, per operation: trials, kills that landed while it ran, and the counts of
//   corrupted    the vault fails PRAGMA integrity_check
//   lost         an acknowledged save (or an entry that existed before) is missing
//   half-written a backup folder with a missing, unreadable or mismatched file, or an
//                export file that is neither the previous one nor a complete new one
//   failed start the next tessary-vault run (a snapshot) fails
//   leftovers    temporary files still there after the next backup (informational)
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), [])
);
const BIN = path.resolve(args.bin || path.join(root, 'build/dev/tools/tessary-vault/tessary-vault'));
const TRIALS = Number(args.trials || 300);
const ENTRIES = Number(args.entries || 2000);
// Records per import: each completed import adds them again (under new ids).
const IMPORT_SIZE = Number(args['import-size'] || 20);
const OPS = (args.ops || 'save,import,backup,export').split(',');

function cli(dataDir, argv, input) {
  return execFileSync(BIN, ['--data-dir', dataDir, ...argv], { input, encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['pipe', 'pipe', 'pipe'] });
}

function tryCli(dataDir, argv, input) {
  try {
    return { ok: true, out: cli(dataDir, argv, input) };
  } catch (e) {
    return { ok: false, out: String(e.stderr || e.message) };
  }
}

function run(dataDir, argv, input, killAfterMs) {
  return new Promise((resolve) => {
    const child = spawn(BIN, ['--data-dir', dataDir, ...argv], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', () => {});
    child.stdin.on('error', () => {});
    child.stdin.end(input || '');
    const timer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, killed: signal === 'SIGKILL', out });
    });
  });
}

const record = (i, title) => ({
  id: '',
  title,
  body: `body ${i} `.repeat(60),
  tags: ['trial', `t${i % 7}`],
  created_at: '',
  updated_at: '',
});

function ids(dataDir) {
  const out = execFileSync('sqlite3', [path.join(dataDir, 'vault.sqlite3'), "SELECT id FROM entries WHERE owner='guest'"], { encoding: 'utf8' });
  return new Set(out.split('\n').filter(Boolean));
}

const isTemp = (name) => /^\..+\.[0-9a-f]{32}\.tmp$/.test(name) || name.endsWith('.tmp');
const WRITER_NAME = /^\d{4}-\d{2}-\d{2}(_\d{2}-\d{2}-\d{2}-\d{9})?$/;

// Half-written backup folders: a writer-named folder that is not a complete, matching pair.
function halfWrittenBackups(dataDir) {
  const owner = path.join(dataDir, 'backups', 'guest');
  if (!existsSync(owner)) return 0;
  let bad = 0;
  for (const name of readdirSync(owner)) {
    if (!WRITER_NAME.test(name)) continue;
    const folder = path.join(owner, name);
    try {
      const doc = JSON.parse(readFileSync(path.join(folder, 'restore.json'), 'utf8'));
      const md = readFileSync(path.join(folder, 'prompts.md'), 'utf8');
      const blocks = md.split('\n\n---\n\n').length - 1;
      if (doc.format !== 'mirabo-vault' || blocks !== doc.prompts.length || !md.startsWith('# Tessary\n\n')) {
        bad += 1;
        if (process.env.CRASH_TRIAL_VERBOSE) console.error(`${name}: ${blocks} blocks, ${doc.prompts.length} records`);
      }
    } catch (e) {
      bad += 1;
      if (process.env.CRASH_TRIAL_VERBOSE) console.error(`${name}: ${e.message}`);
    }
  }
  return bad;
}

function leftovers(dir) {
  let n = 0;
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (isTemp(name)) n += 1;
    else if (statSync(p, { throwIfNoEntry: false })?.isDirectory()) n += leftovers(p);
  }
  return n;
}

async function trialsOf(op) {
  const scratch = mkdtempSync(path.join(tmpdir(), `tessary-crash-${op}-`));
  const dataDir = path.join(scratch, 'data');
  const exportFile = path.join(scratch, 'export', 'Tessary.md');
  execFileSync('mkdir', ['-p', path.dirname(exportFile)]);
  // A library big enough that each operation takes a while to kill into.
  const seed = { format: 'mirabo-vault', version: 1, prompts: [] };
  for (let i = 0; i < ENTRIES; i++) {
    seed.prompts.push({ ...record(i, `seed ${i}`), id: `seed-${i}`, created_at: '2025-01-01T00:00:00.000Z', updated_at: '2025-01-01T00:00:00.000Z', last_used_at: null, deleted_at: null, purged_at: null, conflict_of: null, revision: 0 });
  }
  cli(dataDir, ['import', '-'], JSON.stringify(seed));
  const small = { ...seed, prompts: seed.prompts.slice(0, IMPORT_SIZE) };
  cli(dataDir, ['--save-to', exportFile, 'export', '{}']);

  const argvOf = (i) =>
    ({
      save: [['save', JSON.stringify(record(i, `trial ${i}`))], null],
      import: [['import', '-'], JSON.stringify(small)],
      backup: [['backup'], null],
      export: [['--save-to', exportFile, 'export', '{}'], null],
    })[op];

  // How long one run takes, so kills land inside it.
  let t0 = Date.now();
  const [a0, in0] = argvOf(-1);
  tryCli(dataDir, a0, in0);
  const span = Math.max(5, Date.now() - t0);

  const counts = { trials: 0, killedMidway: 0, corrupted: 0, lost: 0, halfWritten: 0, failedStart: 0, leftovers: 0 };
  let known = ids(dataDir);
  let lastExport = readFileSync(exportFile, 'utf8');
  for (let i = 0; i < TRIALS; i++) {
    const [argv, input] = argvOf(i);
    const delay = Math.random() * span * 1.3;
    const result = await run(dataDir, argv, input, delay);
    counts.trials += 1;
    if (result.killed) counts.killedMidway += 1;

    const next = tryCli(dataDir, ['snapshot']);
    if (!next.ok) counts.failedStart += 1;
    const check = execFileSync('sqlite3', [path.join(dataDir, 'vault.sqlite3'), 'PRAGMA integrity_check'], { encoding: 'utf8' }).trim();
    if (check !== 'ok') counts.corrupted += 1;

    const now = ids(dataDir);
    if ([...known].some((id) => !now.has(id))) counts.lost += 1;
    if (op === 'save' && result.code === 0 && next.ok) {
      const acknowledged = JSON.parse(next.out).entries.some((e) => e.title === `trial ${i}`);
      if (!acknowledged) counts.lost += 1;
    }
    known = now;

    counts.halfWritten += halfWrittenBackups(dataDir);
    if (op === 'export') {
      const text = readFileSync(exportFile, 'utf8');
      const complete = text.startsWith('# Tessary\n\n') && (text === '# Tessary\n\n' || text.endsWith('\n\n---\n\n'));
      if (!complete) counts.halfWritten += 1;
      lastExport = text;
    }
  }
  // A backup tidies what killed writers left in the backup folders.
  tryCli(dataDir, ['backup']);
  counts.leftovers = leftovers(path.join(dataDir, 'backups'));
  void lastExport;
  rmSync(scratch, { recursive: true, force: true });
  return { op, spanMs: span, ...counts };
}

const results = [];
for (const op of OPS) {
  const r = await trialsOf(op);
  results.push(r);
  console.log(JSON.stringify(r));
}
console.log('\noperation  trials  killed-midway  corrupted  lost  half-written  failed-start  leftovers');
for (const r of results) {
  console.log(
    [r.op.padEnd(9), String(r.trials).padStart(6), String(r.killedMidway).padStart(14), String(r.corrupted).padStart(10), String(r.lost).padStart(5), String(r.halfWritten).padStart(13), String(r.failedStart).padStart(13), String(r.leftovers).padStart(10)].join('  ')
  );
}
