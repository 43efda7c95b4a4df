// Restoring from a backup's restore.json: a preview of what it would add, then the core
// merges it.
import { html } from './vendor/lit-html/lit-html.js';
import { refresh, scheduleSync } from './actions.js';
import { callVault } from './bridge.js';
import { askChoice, paragraph, showToast } from './dialogs.js';
import { isSet, state } from './state.js';
import { tr } from './text.js';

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

function sameText(a, b) {
  return (isSet(a) ? a : null) === (isSet(b) ? b : null);
}

function sameTags(a, b) {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((tag, i) => tag === b[i]);
}

// The rule the core restores by: only title, body, tags (in order) and trash state count.
function sameContent(record, entry) {
  return (
    record.title === entry.title &&
    record.body === entry.body &&
    sameText(record.deleted_at, entry.deleted_at) &&
    sameTags(record.tags, entry.tags)
  );
}

function readBackup(text) {
  const wrongFile = () => new Error(tr('请选择备份中的 restore.json', 'Choose restore.json from a backup'));
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (notJson) {
    // prompts.md, or any file that is not JSON: the parser's text would not help.
    throw wrongFile();
  }
  if (
    parsed === null ||
    typeof parsed !== 'object' ||
    parsed.format !== 'mirabo-vault' ||
    parsed.version !== 1 ||
    !Array.isArray(parsed.prompts)
  ) {
    throw wrongFile();
  }
  return parsed;
}

// Counts what a restore would add. Purged records are left out here; the core skips
// them too.
function previewRestore(backup) {
  const candidates = backup.prompts
    .map((p) => (p !== null && typeof p === 'object' ? p : {}))
    .filter((p) => !isSet(p.purged_at));
  const local = new Map(state.snapshot.entries.map((e) => [e.id, e]));
  const conflicting = [];
  const fresh = [];
  const same = [];
  for (const record of candidates) {
    const entry = local.get(record.id);
    if (!entry) fresh.push(record);
    else (sameContent(record, entry) ? same : conflicting).push(record);
  }
  // The titles that need a look come first: those that will become conflict copies, then
  // the new ones, then those skipped as identical.
  const untitled = tr('无标题', 'Untitled');
  const listed = conflicting.concat(fresh, same);
  const identical = same.length;
  const titles = listed
    .slice(0, PREVIEW_TITLES)
    .map((p) => (isSet(p.title) && p.title !== '' ? String(p.title) : untitled));
  const conflicts = conflicting.length;
  const more = Math.max(0, listed.length - PREVIEW_TITLES);
  return { total: candidates.length, identical, conflicts, fresh: candidates.length - identical - conflicts, titles, more };
}

async function restoreFromFile(file) {
  if (!file) return;
  // Checked before reading: a large file would be read whole into memory.
  if (file.size > MAX_RESTORE_BYTES) throw new Error(tr('备份文件不能超过 500 MB', 'Backup must be under 500 MB'));
  const backup = readBackup(await file.text());
  const p = previewRestore(backup);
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
  const restored = await importInParts(backup);
  await refresh();
  // Also for a guest: the restored entries wait in the outbox either way.
  scheduleSync();
  const count = html`<bdi>${restored}</bdi>`;
  showToast(tr(html`已恢复 ${count} 条`, html`Restored ${count} items`));
}

// The limits the core checks each record against: checked over the whole backup before
// the first part goes, so that a refused backup adds nothing.
function withinLimits(p) {
  const tags = p.tags;
  return (
    typeof p.title === 'string' && p.title.length <= 200 &&
    typeof p.body === 'string' && p.body.length <= 50000 && /\S/.test(p.body) &&
    Array.isArray(tags) && tags.length <= 20 && tags.every((t) => typeof t === 'string' && t.length <= 50)
  );
}

// A backup of more records than one call takes goes in parts, each its own transaction;
// only the first part makes the core back up the library first.
async function importInParts(backup) {
  const records = backup.prompts;
  if (records.length <= RESTORE_PART) return (await callVault('import', backup)).count;
  if (!records.every((p) => p !== null && typeof p === 'object' && withinLimits(p))) {
    throw new Error(tr('备份包含无效条目，未恢复任何内容', 'The backup holds invalid items; nothing was restored'));
  }
  let count = 0;
  for (let start = 0, part = 1; start < records.length; start += RESTORE_PART, part += 1) {
    showToast(tr(`正在恢复 ${start} / ${records.length} 条…`, `Restoring ${start} of ${records.length}…`));
    const slice = Object.assign({}, backup, { prompts: records.slice(start, start + RESTORE_PART), part });
    try {
      count += (await callVault('import', slice)).count;
    } catch (error) {
      if (start === 0) throw error;
      throw new Error(
        tr(`已恢复前 ${start} 条，其余未恢复：`, `The first ${start} items were restored; the rest was not: `) + error.message
      );
    }
  }
  return count;
}

export function fileChosen(input) {
  const file = input.files && input.files[0];
  // Cleared so that choosing the same file again is a change too.
  input.value = '';
  return restoreFromFile(file);
}
