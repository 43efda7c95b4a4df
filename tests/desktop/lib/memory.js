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

const field = (text, name) => {
  const m = new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text);
  return m ? Number(m[1]) / 1024 : 0;
};

// Sums of Rss and Pss over the process tree, in MB, and each process's Pss split into
// its own memory (anonymous), mapped files and shared memory.
function memory(pid) {
  let rss = 0;
  let pss = 0;
  const parts = [];
  const tree = descendants(pid);
  for (const p of tree) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const cmdline = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
      const type = cmdline.find((a) => a.startsWith('--type='));
      rss += field(text, 'Rss');
      pss += field(text, 'Pss');
      parts.push({
        pid: p,
        name: p === pid ? 'main' : type ? type.slice(7) : 'other',
        pss: field(text, 'Pss'),
        anon: field(text, 'Pss_Anon'),
        file: field(text, 'Pss_File'),
        shmem: field(text, 'Pss_Shmem'),
      });
    } catch { /* gone */ }
  }
  return { rss, pss, processes: tree.length, parts };
}

// One line per kind of process: "main 120 (anon 100, file 15, shmem 5), renderer 2× 80 …".
function breakdown(m) {
  const kinds = new Map();
  for (const p of m.parts) {
    const k = kinds.get(p.name) || { n: 0, pss: 0, anon: 0, file: 0, shmem: 0 };
    k.n += 1;
    for (const f of ['pss', 'anon', 'file', 'shmem']) k[f] += p[f];
    kinds.set(p.name, k);
  }
  return Array.from(kinds, ([name, k]) =>
    `${name}${k.n > 1 ? ` ${k.n}×` : ''} ${k.pss.toFixed(0)} (anon ${k.anon.toFixed(0)}, file ${k.file.toFixed(0)}, shmem ${k.shmem.toFixed(0)})`).join(', ');
}

module.exports = { memory, breakdown };
