// Copies the page's libraries from node_modules (pinned in package.json) into ui/vendor/:
// each entry module and every module it imports by a relative path, with the package's
// licence. No bundler: the page loads these files as they are, as ES modules.
//   cd tools/ui-vendor && npm ci && npm run vendor
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const target = path.resolve(here, '../../ui/vendor');

const PACKAGES = [
  {
    name: 'lit-html',
    dir: 'lit-html',
    entries: ['lit-html.js', 'directives/repeat.js', 'directives/live.js'],
  },
];

const IMPORT = /\b(?:from|import)\s*["'](\.{1,2}\/[^"']+)["']/g;

function copyModule(pkg, root, rel, done) {
  if (done.has(rel)) return;
  done.add(rel);
  let text = fs.readFileSync(path.join(root, rel), 'utf8');
  for (const [pattern, value] of pkg.replace || []) text = text.replace(pattern, value);
  text = text.replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');
  if (/process\.env/.test(text)) throw new Error(`${pkg.name}/${rel} still reads process.env`);
  const out = path.join(target, pkg.dir, rel);
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, text);
  for (const [, specifier] of text.matchAll(IMPORT)) {
    copyModule(pkg, root, path.posix.normalize(path.posix.join(path.posix.dirname(rel), specifier)), done);
  }
}

fs.rmSync(target, { recursive: true, force: true });
for (const pkg of PACKAGES) {
  const root = path.join(here, 'node_modules', pkg.name);
  const { version } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const done = new Set();
  for (const entry of pkg.entries) copyModule(pkg, root, entry, done);
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(target, pkg.dir, 'LICENSE'));
  fs.writeFileSync(path.join(target, pkg.dir, 'VERSION'), `${pkg.name} ${version}\n`);
  console.log(`${pkg.name} ${version}: ${[...done].join(', ')}`);
}
