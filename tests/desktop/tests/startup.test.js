'use strict';
// Start-up on a machine without a display: what a first start writes, the page it shows,
// and how a bad database ends the start.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { PAGE, PROGRAM, launchToEnd, makeHome, page, sleep, startIn } = require('../lib/program');

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

test('first start writes the vault, its migration copy and the deep-link registration, and shows the library', async (t) => {
  const { home, run } = await startIn(t);
  const main = await page(run);

  assert.ok(fs.existsSync(home.vault));
  assert.ok(fs.existsSync(path.join(home.dataDir, 'vault-before-migration.sqlite3')));

  const entry = fs.readFileSync(path.join(home.dir, 'data/applications/app.tessary.Tessary-handler.desktop'), 'utf8');
  assert.match(entry, new RegExp(`^Exec="${fs.realpathSync(PROGRAM)}" %u$`, 'm'));
  assert.match(entry, /^MimeType=x-scheme-handler\/mirabo;$/m);
  const mimeapps = fs.readFileSync(path.join(home.dir, 'config/mimeapps.list'), 'utf8');
  assert.match(mimeapps, /\[Default Applications\]\nx-scheme-handler\/mirabo=app\.tessary\.Tessary-handler\.desktop;/);

  assert.equal(await main.evaluate('document.title'), 'Tessary · 提示词库');
  const snapshot = await main.vault('snapshot');
  assert.equal(snapshot.owner, 'guest');
  assert.equal(snapshot.status, 'local');
  main.close();
});

test('the page cannot leave its origin, open windows or reach the network', async (t) => {
  const { run } = await startIn(t);
  const main = await page(run);
  assert.equal(await main.evaluate("window.open('tessary://app/index.html') === null"), true);
  const fetched = await main.evaluate(
    "fetch('http://127.0.0.1:9/').then(() => 'loaded', () => 'blocked')");
  assert.equal(fetched, 'blocked');
  await main.evaluate("location.href = 'https://example.com/'; 1");
  await sleep(700);
  assert.equal(await main.evaluate('location.href'), PAGE);
  main.close();
});

function sqlite(file, sql) {
  const r = spawnSync('sqlite3', [file, sql], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

test('a database the program cannot use ends the start with the reason and is left untouched', async (t) => {
  const cases = [
    {
      name: 'written by a newer version (WAL)',
      make: (file) => sqlite(file, 'PRAGMA journal_mode=WAL; CREATE TABLE entries(x); INSERT INTO entries VALUES(1); PRAGMA user_version=2;'),
      text: 'Tessary启动设置失败: 此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。',
    },
    {
      name: 'written by a newer version (rollback journal)',
      make: (file) => sqlite(file, 'CREATE TABLE entries(x); INSERT INTO entries VALUES(1); PRAGMA user_version=2;'),
      text: 'Tessary启动设置失败: 此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。',
    },
    {
      name: 'not a database',
      make: (file) => fs.writeFileSync(file, 'these are my notes, not a database\n'.repeat(200)),
      text: 'Tessary启动设置失败: 数据库文件无法识别，未做任何改动：file is not a database',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const home = makeHome();
      try {
        fs.mkdirSync(home.dataDir, { recursive: true });
        c.make(home.vault);
        const before = sha256(home.vault);
        const result = await launchToEnd(home);
        assert.notEqual(result.code, 0);
        assert.ok(result.stderr.includes(c.text), result.stderr);
        assert.equal(sha256(home.vault), before);
        assert.ok(!fs.existsSync(path.join(home.dataDir, 'vault-before-migration.sqlite3')));
      } finally {
        home.remove();
      }
    });
  }
});

test('--help prints the usage and starts nothing, not even beside a running program', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  for (const args of [['--help'], ['-h'], ['mirabo://auth?state=x&token=y', '--help']]) {
    const result = await launchToEnd(home, { args });
    assert.equal(result.code, 0, args.join(' '));
    assert.ok(!fs.existsSync(home.vault), 'no vault was created');
  }
  const out = spawnSync(PROGRAM, ['--help'], { encoding: 'utf8', env: { ...process.env, HOME: home.dir } });
  assert.equal(out.status, 0);
  assert.match(out.stdout, /^Usage: tessary \[--help \| --version \| --quick \| LINK\]\n/);
  assert.match(out.stdout, /~\/\.local\/share\/Tessary/);
});
