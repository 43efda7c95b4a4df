// Reading a body's {{placeholders}} and filling them in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fieldNames, fillBody, parseBody } from '../../../ui/placeholder_body.js';

test('bodies read as text and fields', () => {
  const cases = [
    ['plain', ['plain']],
    ['Hi {{name}}!', ['Hi ', { field: 'name' }, '!']],
    ['{{ spaced name }}', ['', { field: 'spaced name' }, '']],
    // Escapes stand for literal braces and never start a field.
    ['{{{{name}}}}', ['{{name}}']],
    // Not fields: unclosed, blank, braces or a line break inside, longer than 50.
    ['{{open', ['{{open']],
    ['{{  }}', ['{{  }}']],
    ['{{a{b}}', ['{{a{b}}']],
    ['{{a\nb}}', ['{{a\nb}}']],
    ['{{' + 'x'.repeat(51) + '}}', ['{{' + 'x'.repeat(51) + '}}']],
    ['{{' + 'x'.repeat(50) + '}}', ['', { field: 'x'.repeat(50) }, '']],
    // Chinese names, and a field right after an escape.
    ['{{{{{{主题}}', ['{{', { field: '主题' }, '']],
  ];
  for (const [body, want] of cases) assert.deepEqual(parseBody(body), want, JSON.stringify(body));
});

test('each field is asked once and filled everywhere it appears; a missing value is empty', () => {
  const pieces = parseBody('{{a}} and {{b}} and {{a}} {{{{kept}}}}');
  assert.deepEqual(fieldNames(pieces), ['a', 'b']);
  assert.equal(fillBody(pieces, { a: '1' }), '1 and  and 1 {{kept}}');
  // A value that looks like a field is not read again.
  assert.equal(fillBody(parseBody('{{a}}'), { a: '{{b}}' }), '{{b}}');
});
