'use strict';
// The memory of a process and everything it started, from /proc (Linux only).

const fs = require('node:fs');

function descendants(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) || []));
  return all;
}

// Sums of Rss and Pss over the process tree, in MB.
function memory(pid) {
  let rss = 0;
  let pss = 0;
  const tree = descendants(pid);
  for (const p of tree) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
    } catch { /* gone */ }
  }
  return { rss: rss / 1024, pss: pss / 1024, processes: tree.length };
}

// Each process of the tree: its kind (Chromium's --type, else its name) and, in MB, its
// own memory (anonymous), mapped files and shared memory, each as its share (PSS).
function processes(pid) {
  const out = [];
  for (const p of descendants(pid)) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]) / 1024;
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
      const type = cmd.find((a) => a.startsWith('--type='));
      const kind = type ? type.slice('--type='.length) : fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      out.push({ pid: p, kind, anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') });
    } catch { /* gone */ }
  }
  return out;
}

module.exports = { memory, processes };
