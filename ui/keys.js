// The keys each control answers to, for its tooltip and aria-keyshortcuts.
import { tr } from './text.js';

export const KEYS = {
  search: 'Control+F /',
  new: 'Control+N',
  save: 'Control+S',
  copy: 'Control+Enter Control+Shift+C',
  delete: 'Delete',
};

// The tooltip of a control: its keys as people write them.
export function keysTip(name) {
  return KEYS[name].replace(/Control/g, 'Ctrl').split(' ').join(tr(' 或 ', ' or '));
}
