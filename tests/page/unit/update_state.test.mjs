// The update flow's state machine: which steps may follow which.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyUpdate, canUpdate, initialUpdate, isDownloaded } from '../../../ui/update_state.js';

// Walks `events` from the start; answers the state after each (null where refused).
function walk(events) {
  let u = initialUpdate;
  return events.map((event) => {
    const next = applyUpdate(u, event);
    if (next) u = next;
    return next ? next.state : null;
  });
}

test('the flow from check to install, and the steps refused on the way', () => {
  const cases = [
    [['check', 'found', 'download', 'downloadDone', 'install', 'installEnded'], ['checking', 'available', 'downloading', 'downloaded', 'installing', 'downloaded']],
    [['download'], [null]],
    [['install'], [null]],
    [['check', 'check'], ['checking', null]],
    [['check', 'upToDate', 'found'], ['checking', 'idle', null]],
    [['check', 'found', 'download', 'downloadFailed'], ['checking', 'available', 'downloading', 'available']],
    [['check', 'found', 'download', 'downloadDone', 'install', 'install'], ['checking', 'available', 'downloading', 'downloaded', 'installing', null]],
  ];
  for (const [events, want] of cases) assert.deepEqual(walk(events), want, events.join(' '));
});

test('a failed check goes back to where it started; a downloaded update stays downloaded meanwhile', () => {
  const downloaded = { ...initialUpdate, state: 'downloaded' };
  const checking = applyUpdate(downloaded, 'check', { resume: 'downloaded' });
  assert.equal(isDownloaded(checking), true);
  assert.equal(applyUpdate(checking, 'checkFailed').state, 'downloaded');
  // Replaced by another update, the check's failure leaves the new one, not downloaded.
  const replaced = applyUpdate(checking, 'replace', { resume: 'available' });
  assert.equal(isDownloaded(replaced), false);
  assert.equal(applyUpdate(replaced, 'checkFailed').state, 'available');
  // A download that a check started and that failed: back to available.
  assert.equal(applyUpdate({ ...initialUpdate, state: 'available' }, 'checkFailed').state, 'available');
});

test('a transition answers a new flow and leaves the old one as it was', () => {
  const before = { ...initialUpdate };
  const after = applyUpdate(before, 'check', { status: ['x', 'y'], lastCheck: 5 });
  assert.deepEqual(before, initialUpdate);
  assert.deepEqual(after, { ...initialUpdate, state: 'checking', status: ['x', 'y'], lastCheck: 5 });
  assert.equal(canUpdate(after, 'check'), false);
});
