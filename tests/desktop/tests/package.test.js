'use strict';
// The Debian packages, built with CPack from the dev build: the desktop program with its
// desktop entry, metainfo and icons, which starts from the unpacked tree with the window
// class its desktop entry names; and the service in a package of its own, whose
// maintainer scripts run its unit as Debian's services are run.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { after, test } = require('node:test');
const { ROOT, launch, makeHome, page, startDisplay, waitFor, xdotool } = require('../lib/program');

function run(program, args, options = {}) {
  const r = spawnSync(program, args, Object.assign({ encoding: 'utf8' }, options));
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stdout}${r.stderr}`);
  return r.stdout;
}

// Both packages, made once for the file's tests.
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-deb-'));
let built = false;
function packages() {
  if (!built) run('cpack', ['-G', 'DEB', '-B', out], { cwd: path.join(ROOT, 'build/dev') });
  built = true;
  return out;
}
after(() => fs.rmSync(out, { recursive: true, force: true }));

test('the .deb holds the program and its Linux integration, and the program starts', async (t) => {
  const home = makeHome();
  const display = await startDisplay();
  t.after(async () => {
    home.remove();
    await display.stop();
  });
  packages();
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
    'usr/share/doc/tessary/copyright',
    'usr/share/doc/tessary/changelog.gz',
    'usr/share/man/man1/tessary.1.gz',
    'usr/share/man/man1/tessary-vault.1.gz',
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
  assert.deepEqual(files.sort(), [
    './usr/bin/tessary-server',
    './usr/lib/systemd/system/tessary-server.service',
    './usr/share/doc/tessary-server/changelog.gz',
    './usr/share/doc/tessary-server/copyright',
    './usr/share/lintian/overrides/tessary-server',
    './usr/share/man/man1/tessary-server.1.gz',
  ]);

  // The installed program's windows carry the class its desktop entry names, so desktops
  // show them under its icon.
  const program = await launch(home, { program: path.join(tree, 'usr/bin/tessary'), display });
  t.after(() => program.stop());
  const main = await page(program);
  assert.equal((await main.vault('snapshot')).owner, 'guest');
  main.close();
  const entry = fs.readFileSync(path.join(tree, 'usr/share/applications/app.tessary.Tessary.desktop'), 'utf8');
  const startupClass = entry.match(/^StartupWMClass=(.*)$/m)[1];
  const windowId = await waitFor('the main window', () => xdotool(display, ['search', '--onlyvisible', '--pid', String(program.child.pid)]).split('\n')[0]);
  const wmClass = run('xprop', ['-display', display.name, '-id', windowId, 'WM_CLASS']);
  assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${startupClass}", "Tessary"`);
});

// The service's maintainer scripts, run as dpkg runs them, with systemd's helpers replaced
// by recorders and the system's folders moved under a scratch root.
test('tessary-server: the unit is enabled and started on install, restarted on upgrade, stopped on removal; purge removes the data', (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessary-maint-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const control = path.join(root, 'control');
  const deb = fs.readdirSync(packages()).find((f) => /^tessary-server_.*\.deb$/.test(f));
  run('dpkg-deb', ['-e', path.join(out, deb), control]);
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin);
  const calls = path.join(root, 'calls');
  for (const tool of ['deb-systemd-helper', 'deb-systemd-invoke', 'systemctl']) {
    // was-enabled answers as WAS_ENABLED says: a new installation is "enabled" by default.
    fs.writeFileSync(path.join(bin, tool), `#!/bin/sh\necho "${tool} $*" >> '${calls}'\n` +
      `case "$*" in *was-enabled*) [ "$WAS_ENABLED" = yes ];; esac\n`);
    fs.chmodSync(path.join(bin, tool), 0o755);
  }
  const scripts = {};
  for (const name of ['postinst', 'prerm', 'postrm']) {
    const file = path.join(control, name);
    assert.equal(fs.statSync(file).mode & 0o777, 0o755, name);
    const moved = fs.readFileSync(file, 'utf8')
      .replaceAll('/run/systemd/system', `${root}/run/systemd/system`)
      .replaceAll('/var/lib/', `${root}/var/lib/`)
      .replaceAll('/usr/bin/deb-systemd-helper', `${bin}/deb-systemd-helper`);
    assert.doesNotMatch(moved.split(root).join('ROOT'), /(^|[\s'"])\/(var|run|etc)\//, `${name} touches a path the test did not move`);
    scripts[name] = path.join(root, name);
    fs.writeFileSync(scripts[name], moved);
  }
  const data = path.join(root, 'var/lib/private/tessary-server');
  const cases = [
    // [script, arguments, systemd running, enabled before, calls, data kept]
    ['postinst', ['configure'], true, 'yes', [
      "deb-systemd-helper unmask tessary-server.service", "deb-systemd-helper --quiet was-enabled tessary-server.service",
      "deb-systemd-helper enable tessary-server.service", "systemctl --system daemon-reload",
      "deb-systemd-invoke start tessary-server.service"], true],
    ['postinst', ['configure', '0.1.0'], true, 'no', [
      "deb-systemd-helper unmask tessary-server.service", "deb-systemd-helper --quiet was-enabled tessary-server.service",
      "deb-systemd-helper update-state tessary-server.service", "systemctl --system daemon-reload",
      "deb-systemd-invoke restart tessary-server.service"], true],
    ['postinst', ['configure'], false, 'yes', [
      "deb-systemd-helper unmask tessary-server.service", "deb-systemd-helper --quiet was-enabled tessary-server.service",
      "deb-systemd-helper enable tessary-server.service"], true],
    ['prerm', ['upgrade', '0.2.1'], true, 'yes', [], true],
    ['prerm', ['remove'], true, 'yes', ["deb-systemd-invoke stop tessary-server.service"], true],
    ['postrm', ['upgrade', '0.2.1'], true, 'yes', [], true],
    ['postrm', ['remove'], true, 'yes', [
      "deb-systemd-helper mask tessary-server.service", "systemctl --system daemon-reload"], true],
    ['postrm', ['purge'], false, 'yes', [
      "deb-systemd-helper purge tessary-server.service", "deb-systemd-helper unmask tessary-server.service"], false],
  ];
  for (const [script, args, systemd, enabled, expected, kept] of cases) {
    const what = `${script} ${args.join(' ')}${systemd ? '' : ' (no systemd)'}`;
    fs.rmSync(path.join(root, 'run'), { recursive: true, force: true });
    if (systemd) fs.mkdirSync(path.join(root, 'run/systemd/system'), { recursive: true });
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'service.sqlite3'), 'accounts');
    fs.rmSync(path.join(root, 'var/lib/tessary-server'), { force: true });
    fs.symlinkSync('private/tessary-server', path.join(root, 'var/lib/tessary-server'));
    fs.rmSync(calls, { force: true });
    run('sh', [scripts[script], ...args], { env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, WAS_ENABLED: enabled } });
    const made = fs.existsSync(calls) ? fs.readFileSync(calls, 'utf8').split('\n').filter(Boolean) : [];
    assert.deepEqual(made, expected, what);
    assert.equal(fs.existsSync(path.join(data, 'service.sqlite3')), kept, `${what}: data`);
    assert.equal(fs.existsSync(path.join(root, 'var/lib/tessary-server')), kept, `${what}: the link to the data`);
  }
});
