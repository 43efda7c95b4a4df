// Placeholders: a body may hold fields written {{name}}, filled in when the prompt is
// copied. {{{{ and }}}} stand for literal {{ and }}. Reading a body and filling it in; the
// form that asks for the values is placeholders.js. No DOM here.

const MAX_NAME = 50;

// A field's name: one line without braces, not blank (surrounding spaces are dropped).
function validName(raw) {
  const name = raw.trim();
  return name !== '' && name.length <= MAX_NAME && !/[{}\n\r]/.test(raw);
}

// The body as a list of pieces: strings, and { field } for each placeholder.
export function parseBody(body) {
  const pieces = [];
  let text = '';
  let i = 0;
  while (i < body.length) {
    if (body.startsWith('{{{{', i)) {
      text += '{{';
      i += 4;
    } else if (body.startsWith('}}}}', i)) {
      text += '}}';
      i += 4;
    } else if (body.startsWith('{{', i)) {
      const end = body.indexOf('}}', i + 2);
      const raw = end < 0 ? '' : body.slice(i + 2, end);
      if (end >= 0 && validName(raw)) {
        pieces.push(text, { field: raw.trim() });
        text = '';
        i = end + 2;
      } else {
        text += '{{';
        i += 2;
      }
    } else {
      text += body[i];
      i += 1;
    }
  }
  pieces.push(text);
  return pieces;
}

export function fieldNames(pieces) {
  const names = [];
  for (const piece of pieces) if (typeof piece !== 'string' && !names.includes(piece.field)) names.push(piece.field);
  return names;
}

export function fillBody(pieces, values) {
  return pieces.map((piece) => (typeof piece === 'string' ? piece : values[piece.field] || '')).join('');
}
