import { startHarness, record, idOf } from './support/harness.mjs';
import { spawnSync } from 'node:child_process';
const h = await startHarness();
await h.rows([1,2,3].map(i => record({id: idOf(i), title: '条目 ' + i, body: '正文 '.repeat(20), tags: ['工作']})));
const r = spawnSync('/tmp/we102/build/we', [h.url], {env: {...process.env, QT_QPA_PLATFORM: 'offscreen', QTWEBENGINE_DISABLE_SANDBOX: '1', XDG_RUNTIME_DIR: '/tmp/we102'}, encoding: 'utf8', timeout: 60000});
console.log(r.stdout); console.log(r.stderr.split('\n').filter(l => /console|rror/.test(l)).join('\n'));
await h.stop();
