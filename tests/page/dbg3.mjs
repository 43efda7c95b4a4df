import { startHarness, launchBrowser } from './support/harness.mjs';
const h = await startHarness({dataDir: '/tmp/v10kb'});
const b = await launchBrowser();
const page = await b.context.newPage();
await page.setViewportSize({width: 980, height: 720});
await page.goto(h.url); await page.waitForSelector('.row', {timeout: 60000});
const cdp = await b.context.newCDPSession(page);
await cdp.send('Performance.enable');
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value]));
for (let i = 0; i < 10; i++) {
  await new Promise(r => setTimeout(r, 500));
  if (process.argv[2] === 'gc') await cdp.send('HeapProfiler.collectGarbage');
  const m0 = await metrics();
  const ms = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    document.querySelector('[data-view="library"]').click();
    queueMicrotask(() => queueMicrotask(() => { const t1 = performance.now(); requestAnimationFrame(() => setTimeout(() => resolve([t1 - t0, performance.now() - t0]), 0)); }));
  }));
  const m1 = await metrics();
  const d = (k) => ((m1[k] - m0[k]) * 1000).toFixed(0);
  console.log('sync', ms[0].toFixed(0), 'to paint', ms[1].toFixed(0), 'script', d('ScriptDuration'), 'style', d('RecalcStyleDuration'), 'layout', d('LayoutDuration'), 'task', d('TaskDuration'), 'nodes', m1.Nodes, 'layoutObjects', m1.LayoutObjects);
}
await b.close(); await h.stop();
