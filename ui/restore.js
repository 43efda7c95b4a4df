// Restoring from a backup's restore.json: a preview of what it would add, then the core
// merges it.
import { html } from './vendor/lit-html/lit-html.js';
import { scheduleSync } from './actions.js';
import { refresh } from './core_data.js';
import { callVault, previewRestore } from './bridge.js';
import { askChoice, paragraph, showToast } from './dialogs.js';
import { errorText, tr } from './text.js';

// Large enough for the backup of any library the program keeps (about 350,000 entries of
// typical size), and below the longest text the engine can hold, so the file can still be
// read as one text.
const MAX_RESTORE_BYTES = 500 * 1024 * 1024;
// The most records one import call takes; a larger backup goes in parts.
const RESTORE_PART = 10000;
const PREVIEW_TITLES = 12;

export function chooseRestoreFile() {
  const input = document.getElementById('import-input');
  if (input) input.click();
}

// The backup in the parts that one call may carry; a backup within one call's bound goes
// as read. Whether it is a backup at all is for the core to say.
function backupParts(backup) {
  const records = backup !== null && typeof backup === 'object' && Array.isArray(backup.prompts) ? backup.prompts : null;
  if (!records || records.length <= RESTORE_PART) return [backup];
  const parts = [];
  for (let start = 0, part = 1; start < records.length; start += RESTORE_PART, part += 1) {
    parts.push(Object.assign({}, backup, { prompts: records.slice(start, start + RESTORE_PART), part }));
  }
  return parts;
}

// The core's preview of each part, added up: it checks the file and every record, and
// matches them against the library by the rule it restores by.
async function previewParts(parts) {
  const sum = { total: 0, fresh: 0, conflicts: 0, identical: 0, valid: true };
  const kinds = { conflicts: [], fresh: [], identical: [] };
  for (const part of parts) {
    const p = await previewRestore(part);
    if (!p.backup) throw wrongFile();
    for (const count of ['total', 'fresh', 'conflicts', 'identical']) sum[count] += p[count];
    sum.valid = sum.valid && p.valid;
    for (const kind of Object.keys(kinds)) kinds[kind] = kinds[kind].concat(p.titles[kind]).slice(0, PREVIEW_TITLES);
  }
  // The titles that need a look come first: those that will become conflict copies, then
  // the new ones, then those skipped as identical; the rest is counted.
  const untitled = tr('无标题', 'Untitled');
  const listed = kinds.conflicts.concat(kinds.fresh, kinds.identical).slice(0, PREVIEW_TITLES);
  sum.titles = listed.map((title) => (title !== '' ? title : untitled));
  sum.more = sum.total - sum.titles.length;
  return sum;
}

function wrongFile() {
  return new Error(tr('请选择备份中的 restore.json', 'Choose restore.json from a backup'));
}

// prompts.md, or any file that is not JSON: the parser's text would not help.
function parseBackup(text) {
  try {
    return JSON.parse(text);
  } catch (notJson) {
    throw wrongFile();
  }
}

async function restoreFromFile(file) {
  if (!file) return;
  // Checked before reading: a large file would be read whole into memory.
  if (file.size > MAX_RESTORE_BYTES) throw new Error(tr('备份文件不能超过 500 MB', 'Backup must be under 500 MB'));
  const parts = backupParts(parseBackup(await file.text()));
  const p = await previewParts(parts);
  const [total, fresh, conflicts, identical] = [p.total, p.fresh, p.conflicts, p.identical].map((n) => html`<bdi>${n}</bdi>`);
  const body = html`${paragraph(
    tr(
      html`共 ${total} 条：新增 ${fresh} 条，冲突 ${conflicts} 条，相同 ${identical} 条将跳过。`,
      html`${total} items: ${fresh} new, ${conflicts} conflicts, ${identical} identical items skipped.`
    )
  )}${paragraph(
    tr(
      '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
      'Existing content is retained. Conflicts become separate copies. Your current library is backed up first.'
    )
  )}<p class="import-details" tabindex="0">${p.titles.join('\n')}${p.more > 0
    ? '\n' + tr(`……及其他 ${p.more} 条`, `…and ${p.more} more`)
    : ''}</p>`;
  // (The titles' paragraph is focusable, so that it can be scrolled from the keyboard.)
  const choice = await askChoice(tr('恢复预览', 'Restore preview'), body, [
    ['cancel', tr('取消', 'Cancel')],
    ['restore', tr('确认合并恢复', 'Merge and restore')],
  ]);
  if (choice !== 'restore') return;
  // The parsed object goes as read, purged records included: the core checks it again.
  const restored = await importInParts(parts, p.valid);
  await refresh();
  // Also for a guest: the restored entries wait in the outbox either way.
  scheduleSync();
  const count = html`<bdi>${restored}</bdi>`;
  showToast(tr(html`已恢复 ${count} 条`, html`Restored ${count} items`));
}

// A backup of more records than one call takes goes in parts, each its own transaction;
// only the first part makes the core back up the library first. A record the core would
// refuse in any part (its preview said so) sends none.
async function importInParts(parts, valid) {
  if (parts.length === 1) return (await callVault('import', parts[0])).count;
  if (!valid) throw new Error(tr('备份包含无效条目，未恢复任何内容', 'The backup holds invalid items; nothing was restored'));
  const total = parts.reduce((n, part) => n + part.prompts.length, 0);
  let count = 0;
  let start = 0;
  for (const part of parts) {
    showToast(tr(`正在恢复 ${start} / ${total} 条…`, `Restoring ${start} of ${total}…`));
    try {
      count += (await callVault('import', part)).count;
    } catch (error) {
      if (start === 0) throw error;
      throw new Error(
        tr(`已恢复前 ${start} 条，其余未恢复：`, `The first ${start} items were restored; the rest was not: `) + errorText(error)
      );
    }
    start += part.prompts.length;
  }
  return count;
}

export function fileChosen(input) {
  const file = input.files && input.files[0];
  // Cleared so that choosing the same file again is a change too.
  input.value = '';
  return restoreFromFile(file);
}
