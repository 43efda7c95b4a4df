// Small waits and reads on the page that the tests share.
import path from 'node:path';
import { tmpdir } from 'node:os';
import { mkdtemp, rm } from 'node:fs/promises';
import { WAIT_MS, openPage } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits until fn(arg) is truthy in the page; answers its value. */
export async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 50 });
  return handle.jsonValue();
}

/** Waits for a toast with exactly `text` (any toast when absent); answers its text. */
export function toast(page, text) {
  return until(
    page,
    (want) => {
      const el = document.querySelector('.toast');
      return el && (want === undefined || el.textContent === want) ? el.textContent : null;
    },
    text
  );
}

/** Waits for the open dialog; answers its heading. */
export function dialogTitle(page) {
  return until(page, () => {
    const el = document.querySelector('dialog[open] h2');
    return el ? el.textContent : null;
  });
}

export async function choose(page, value) {
  await page.click(`dialog[open] [data-choice="${value}"]`);
}

export async function noDialog(page) {
  await until(page, () => !document.querySelector('dialog'));
}

/** Text contents of every element matching selector. */
export function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((el) => el.textContent));
}

/** Starts recording the headings of every dialog the page opens. */
export async function recordDialogs(page) {
  await page.evaluate(() => {
    window.__dialogs = [];
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node.tagName === 'DIALOG') window.__dialogs.push(node.querySelector('h2').textContent);
    }).observe(document.body, { childList: true });
  });
}

export function recordedDialogs(page) {
  return page.evaluate(() => window.__dialogs);
}

/** Waits until the page invoked `action` at least n times; answers the harness state. */
export async function invoked(harness, action, n = 1) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const state = await harness.state();
    if ((state.counts[action] || 0) >= n) return state;
    if (Date.now() > deadline) throw new Error(`page never invoked ${action} ${n} times: ${JSON.stringify(state.counts)}`);
    await sleep(50);
  }
}

/** How many times the page invoked `action` so far. */
export async function countOf(harness, action) {
  return (await harness.state()).counts[action] || 0;
}

/** The payloads the page sent with `action`, parsed. */
export async function payloadsOf(harness, action) {
  return ((await harness.state()).payloads[action] || []).map((p) => JSON.parse(p));
}

/** Types `text` into the search box (replacing it) and waits for the rows it brings. */
export async function searchFor(page, text) {
  await page.fill('#search', text);
  await listSettled(page);
}

/**
 * Waits for the render of what was just done (two frames), then until the list holds the
 * rows of what it shows (none are on their way).
 */
export async function listSettled(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await until(page, () => {
    const list = document.querySelector('.list');
    return !list || (list.getAttribute('aria-busy') === 'false' && !list.querySelector('.row.loading'));
  });
}

/** Lets the page settle: queued events, timers, renders. Never a correctness bound. */
export function settle(ms = 800) {
  return sleep(ms);
}

// A temporary folder that is gone when test `t` ends.
export async function scratchDir(t, prefix = 'tessary-page-') {
  const dir = await mkdtemp(path.join(tmpdir(), prefix));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

// The page opened on its settings view.
export async function openSettings(t, browser, seed) {
  const opened = await openPage(t, browser, { seed });
  await opened.page.click('[data-view="settings"]');
  await opened.page.locator('.settings').waitFor();
  return opened;
}
