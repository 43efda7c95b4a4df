// Starting the page harness (the real core behind the page's bridge) and Debian's Chromium
// for the browser tests, and cleaning both up again.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const harnessBinary =
  process.env.TESSARY_PAGE_HARNESS || path.join(repoRoot, 'build/dev/tools/page-harness/page-harness');

const CHROMIUM = process.env.TESSARY_CHROMIUM || '/usr/bin/chromium';
// Waits are generous: the tests share two cores with other builds.
export const WAIT_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Starts page-harness over a fresh temporary vault (or `dataDir`); `args` go on its command
 * line, `env` is added to its environment.
 */
export async function startHarness({ dataDir, args: extra = [], env = {} } = {}) {
  await access(harnessBinary).catch(() => {
    throw new Error(`page-harness not built: ${harnessBinary} (run scripts/build.sh dev)`);
  });
  const args = ['--exit-with-parent'];
  if (dataDir) args.push('--data-dir', dataDir);
  args.push(...extra);
  const child = spawn(harnessBinary, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('page-harness printed no URL; stderr: ' + stderr)), WAIT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`page-harness exited with ${code}: ${stderr}`));
    });
  });
  const origin = new URL(url).origin;

  async function control(name, body) {
    const init =
      body === undefined
        ? { method: 'GET' }
        : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
    const response = await fetch(`${origin}/__harness/${name}`, init);
    const text = await response.text();
    if (!response.ok) throw new Error(`harness ${name}: ${response.status} ${text}`);
    return JSON.parse(text);
  }

  return {
    url,
    origin,
    control,
    state: () => control('state'),
    /** Runs the vault command directly (not counted as page traffic); throws its error. */
    async vault(action, payload = null) {
      const envelope = await control('vault', { action, payload });
      if ('error' in envelope) throw new Error(envelope.error.zh);
      return envelope.ok;
    },
    rows: (rows, owner = 'guest') => control('rows', { owner, rows }),
    meta: (key, value) => control('meta', { key, value }),
    status: (status) => control('status', { status }),
    /** Sets the status to a failure of the core's `code` (a name of its error table). */
    failure: (code, detail = '') => control('status', { code, detail }),
    override: (overrides) => control('override', overrides),
    script: (answers) => control('script', answers),
    emit: () => control('emit', {}),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}

/** Launches headless Chromium with its own profile folder, removed after it exits. */
export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'tessary-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1100, height: 760 },
    locale: 'zh-CN',
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      // Chromium keeps writing to its profile for a moment after it exits.
      await sleep(700);
      await rm(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 300 });
    },
  };
}

// Watches for what must never happen on the page: script errors, console errors
// (policy violations are reported there) and policy violation events.
const WATCH = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
`;

/**
 * A fresh harness and a fresh page on it, cleaned up when the test ends. Options:
 * quick (the quick window), harness (options of startHarness), seed (async function given
 * the harness before the page loads), beforeLoad (async function given the page before it
 * loads), viewport, colorScheme, wait (false: do not wait for the first render).
 */
export async function openPage(t, browser, options = {}) {
  const harness = await startHarness(options.harness);
  t.after(() => harness.stop());
  if (options.seed) await options.seed(harness);
  const page = await browser.context.newPage();
  t.after(() => page.close().catch(() => {}));
  if (options.beforeLoad) await options.beforeLoad(page);
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/favicon/.test(message.location().url || '')) {
      problems.push('console error: ' + message.text());
    }
  });
  await page.addInitScript(WATCH);
  if (options.viewport) await page.setViewportSize(options.viewport);
  await page.emulateMedia({ colorScheme: options.colorScheme || 'light', reducedMotion: 'reduce' });
  await page.goto(harness.url + (options.quick ? '?quick=1' : ''));
  if (options.wait !== false) await page.locator('.shell, .error-panel').first().waitFor({ timeout: WAIT_MS });
  // Ends a test: nothing broke, nothing was refused by the policy, no style attributes.
  const done = async () => {
    const violations = await page.evaluate(() => window.__violations);
    // (Playwright's screenshots leave an empty style attribute on inputs; the windowed
    // list places its rows through the CSSOM, which the policy allows.)
    const styled = await page.evaluate(
      () => document.querySelectorAll('[style]:not([style=""]):not(.list > li)').length
    );
    assert.deepEqual(problems.concat(violations.map((v) => 'policy violation: ' + v)), []);
    assert.equal(styled, 0, 'elements with a style attribute');
  };
  return { harness, page, done };
}

/** A prompt record with every field, for seeding rows. */
export function record(fields) {
  return Object.assign(
    {
      id: '',
      title: '',
      body: 'body',
      tags: [],
      created_at: '2024-05-01T08:00:00.000Z',
      updated_at: '2024-05-01T08:00:00.000Z',
      last_used_at: null,
      deleted_at: null,
      purged_at: null,
      conflict_of: null,
      revision: 1,
      operation_id: null,
      base_revision: 1,
    },
    fields
  );
}

/** Ids that sort in the order given (the core lists entries by id). */
export function idOf(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

/** Signs the vault in as an account, the way a finished sign-in leaves it. */
export async function signIn(harness, email, owner = 'acct-1') {
  await harness.meta('owner', owner);
  await harness.meta('user', JSON.stringify({ id: owner, email }));
}
