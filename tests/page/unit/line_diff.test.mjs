// The comparison of a conflict copy with its original, line by line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lineDiff } from '../../../ui/line_diff.js';

const kinds = (rows) => rows.map((r) => r.kind + ':' + (r.left ?? '') + '|' + (r.right ?? ''));

test('the line diff pairs replaced lines', () => {
  const cases = [
    ['', '', []],
    ['a', 'a', ['same:a|a']],
    ['', 'x\ny', ['added:|x', 'added:|y']],
    ['a\nb\nc', 'a\nc', ['same:a|a', 'removed:b|', 'same:c|c']],
    ['a\nb\nc', 'a\nB\nC\nD\nc', ['same:a|a', 'changed:b|B', 'added:|C', 'added:|D', 'same:c|c']],
    ['x\na\ny', 'a', ['removed:x|', 'same:a|a', 'removed:y|']],
    ['a\n\nb', 'a\nb', ['same:a|a', 'removed:|', 'same:b|b']],
  ];
  for (const [left, right, want] of cases) assert.deepEqual(kinds(lineDiff(left, right)), want, `${left} / ${right}`);
});

test('long bodies stay cheap: past the table limit the middle is one change', () => {
  // 3,000 different lines on each side; the shared first and last lines stay shared.
  const many = (p) => ['top', ...Array.from({ length: 3000 }, (_, i) => p + i), 'end'].join('\n');
  const rows = lineDiff(many('l'), many('r'));
  assert.equal(rows.length, 3002);
  assert.deepEqual([rows[0].kind, rows[1].kind, rows[3000].kind, rows[3001].kind], ['same', 'changed', 'changed', 'same']);
});
