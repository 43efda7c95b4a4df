// The page's texts follow the stored language: every text is given in Chinese and English.
import { state } from './store.js';

// Picks the text (a string or a template) of the current language.
export function tr(zh, en) {
  const overview = state.overview;
  return overview && overview.settings && overview.settings.locale === 'en' ? en : zh;
}

// A core error ({code, zh, en}) in the page's language; an error of the page shows as
// "Error: message".
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.zh === 'string' && typeof error.en === 'string') return tr(error.zh, error.en);
  if (error instanceof Error) return 'Error: ' + error.message;
  return String(error);
}
