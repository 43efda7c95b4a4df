// Pictures of the library screen and the restore preview for the README, made from a small sample library.
// They are written to out/screenshots; with TESSARY_UPDATE_SCREENSHOTS=1 (npm run
// screenshots) they also replace the ones in docs/screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir, copyFile, stat, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, record, idOf, repoRoot } from '../support/harness.mjs';
import { until, dialogTitle } from '../support/page.mjs';

const outDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../out/screenshots');
const docsDir = path.join(repoRoot, 'docs/screenshots');
const update = process.env.TESSARY_UPDATE_SCREENSHOTS === '1';
const MAIN = { width: 980, height: 720 };
const QUICK = { width: 460, height: 560 };
const SETTINGS = { tray: true, update_mode: 'download', backup: false, backup_dir: '', theme: 'light', locale: 'zh' };

const SAMPLES = {
  zh: [
    ['周报整理', '请把下面的工作记录整理成一份周报：先写本周完成的事项，再写遇到的问题和下周计划。语气简洁，每条不超过两行。', ['工作', '写作']],
    ['代码审查清单', '审查这段代码：命名是否清楚，错误是否都被处理，有没有重复的逻辑，测试是否覆盖了边界情况。', ['开发']],
    ['会议纪要', '根据下面的会议记录，列出结论、待办事项和负责人，按优先级排序。', ['工作']],
    ['翻译润色', '把下面的中文翻译成自然的英文，保留专业术语，必要时在括号里给出原文。', ['写作', '翻译']],
    ['学习计划', '为我制定一个四周的学习计划，每周一个主题，每天不超过一小时。', []],
  ],
  en: [
    ['Weekly report', 'Turn the notes below into a weekly report: what was done this week, what got in the way, and the plan for next week. Keep each point to two lines.', ['work', 'writing']],
    ['Code review checklist', 'Review this code: are names clear, is every error handled, is any logic repeated, do the tests cover the edge cases?', ['dev']],
    ['Meeting minutes', 'From the notes below, list the decisions, the action items and their owners, ordered by priority.', ['work']],
    ['Polish a translation', 'Translate the text below into natural English, keep the technical terms, and give the original in brackets where it helps.', ['writing', 'translation']],
    ['Study plan', 'Make me a four-week study plan: one topic per week, at most an hour a day.', []],
  ],
};

let browser;
before(async () => {
  browser = await launchBrowser();
  await mkdir(outDir, { recursive: true });
  if (update) await mkdir(docsDir, { recursive: true });
});
after(() => browser.close());

function seedFor(locale, theme) {
  return async (h) => {
    await h.rows(
      SAMPLES[locale].map(([title, body, tags], i) =>
        record({ id: idOf(i + 1), title, body, tags, operation_id: i === 0 ? 'op-1' : null })
      )
    );
    await h.vault('settings', { ...SETTINGS, locale, theme });
  };
}

async function shoot(page, name) {
  await page.mouse.move(MAIN.width - 1, MAIN.height - 1);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const file = path.join(outDir, name);
  await page.screenshot({ path: file });
  assert.ok((await stat(file)).size > 10000, `${name} looks empty`);
  if (update) await copyFile(file, path.join(docsDir, name));
}

for (const locale of ['zh', 'en']) {
  for (const theme of ['light', 'dark']) {
    test(`library screen, ${locale}, ${theme}`, async (t) => {
      const { page, done } = await openPage(t, browser, { seed: seedFor(locale, theme), viewport: MAIN });
      await page.click(`[data-id="${idOf(1)}"]`);
      await until(page, () => document.querySelector('#editor-form'));
      await shoot(page, `library-${locale}-${theme}.png`);
      await done();
    });
  }
}

test('quick window', async (t) => {
  const { page, done } = await openPage(t, browser, { seed: seedFor('zh', 'light'), viewport: QUICK, quick: true });
  await shoot(page, 'quick-zh-light.png');
  await done();
});

test('restore preview', async (t) => {
  const { page, harness, done } = await openPage(t, browser, { seed: seedFor('zh', 'light'), viewport: MAIN });
  // The sample library's own backup, one entry edited since, and two prompts it lacks.
  const { path: folder } = await harness.vault('backup');
  const backup = JSON.parse(await readFile(path.join(folder, 'restore.json'), 'utf8'));
  const first = (await harness.vault('snapshot')).entries[0];
  await harness.vault('save', { ...first, body: first.body + '最后附上一句总结。' });
  backup.prompts.push(
    { ...backup.prompts[1], id: idOf(21), title: '邮件回复', body: '用礼貌而简洁的语气回复下面这封邮件。', tags: ['工作'] },
    { ...backup.prompts[1], id: idOf(22), title: '', body: '把这段话改写得更口语化。', tags: [] }
  );
  await page.click('[data-view="settings"]');
  await page.setInputFiles('#import-input', {
    name: 'restore.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(backup)),
  });
  assert.equal(await dialogTitle(page), '恢复预览');
  await shoot(page, 'restore-preview-zh-light.png');
  await done();
});
