'use strict';
// The Debian packages, built with CPack from the dev build: the desktop program with its
// desktop entry, metainfo and icons, which starts from the unpacked tree; and the service in
// a package of its own.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { ROOT, launch, makeHome, page } = require('../lib/program');

function run(program, args, options = {}) {
  const r = spawnSync(program, args, Object.assign({ encoding: 'utf8' }, options));
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stdout}${r.stderr}`);
  return r.stdout;
}

test('the .deb holds the program and its Linux integration, and the program starts', async (t) => {
  const build = path.join(ROOT, 'build/dev');
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-deb-'));
  const home = makeHome();
  t.after(() => {
    fs.rmSync(out, { recursive: true, force: true });
    home.remove();
  });
  run('cpack', ['-G', 'DEB', '-B', out], { cwd: build });
  const deb = fs.readdirSync(out).find((f) => /^tessary_0\.2\.0_.*\.deb$/.test(f));
  assert.ok(deb, 'no package written');
  const info = run('dpkg-deb', ['-f', path.join(out, deb), 'Package', 'Version', 'Depends']);
  assert.match(info, /^Package: tessary$/m);
  assert.match(info, /libqt6webenginewidgets6/);

  const tree = path.join(out, 'tree');
  run('dpkg-deb', ['-x', path.join(out, deb), tree]);
  for (const f of [
    'usr/bin/tessary',
    'usr/share/applications/app.tessary.Tessary.desktop',
    'usr/share/metainfo/app.tessary.Tessary.metainfo.xml',
    'usr/share/icons/hicolor/32x32/apps/app.tessary.Tessary.png',
    'usr/share/icons/hicolor/128x128/apps/app.tessary.Tessary.png',
    'usr/share/icons/hicolor/256x256/apps/app.tessary.Tessary.png',
    'usr/share/icons/hicolor/scalable/apps/app.tessary.Tessary.svg',
  ]) assert.ok(fs.existsSync(path.join(tree, f)), f);
  assert.ok(!fs.existsSync(path.join(tree, 'usr/bin/tessary-server')));
  run('desktop-file-validate', [path.join(tree, 'usr/share/applications/app.tessary.Tessary.desktop')]);
  run('appstreamcli', ['validate', '--no-net', path.join(tree, 'usr/share/metainfo/app.tessary.Tessary.metainfo.xml')]);

  // The service's package: the program and its systemd unit, depending only on what it links.
  const server = path.join(out, fs.readdirSync(out).find((f) => /^tessary-server_0\.2\.0_.*\.deb$/.test(f)));
  const serverInfo = run('dpkg-deb', ['-f', server, 'Package', 'Depends']);
  assert.match(serverInfo, /^Package: tessary-server$/m);
  assert.match(serverInfo, /libpqxx/);
  assert.doesNotMatch(serverInfo, /qt6|xdg-utils|libcurl/);
  const files = run('dpkg-deb', ['-c', server]).split('\n').map((l) => l.split(/\s+/)[5]).filter((f) => f && !f.endsWith('/'));
  assert.deepEqual(files.sort(), ['./usr/bin/tessary-server', './usr/lib/systemd/system/tessary-server.service']);

  const program = await launch(home, { program: path.join(tree, 'usr/bin/tessary') });
  t.after(() => program.stop());
  const main = await page(program);
  assert.equal((await main.vault('snapshot')).owner, 'guest');
  main.close();
});
