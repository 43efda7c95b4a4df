#!/usr/bin/env python3
"""Whole-process figures of `tessary-vault snapshot` beside the sqlite3 shell reading the
same rows (`select data from entries`): the floor a command that prints every record can
hope for. Prints figures only; it judges nothing.

    bench/cli_snapshot.py --cli build/dev/tools/tessary-vault/tessary-vault [--entries 10000]

The vault is made in a temporary folder through the CLI's own import (in parts of 10,000
records), entries of about 1.2 KB of mixed Latin and Chinese text. Each command runs once
to warm the page cache, then --runs times in turn, its output read through a pipe; the
medians of wall time and of the peak resident size of each run (from wait4, which counts
the few MiB a child forked from Python starts with) are printed, with the ranges of wall
time and the ratio of each run to the sqlite3 run after it."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORDS = ["prompt", "summary", "review", "draft", "translate", "outline", "report", "email"]
HAN = "请把下面的内容整理成清楚的要点并保留原文中的关键数据和结论"


def record(i):
    body = "email 请把 "
    while len(body) < 900:
        body += f"{WORDS[(i + len(body)) % len(WORDS)]} {HAN[: 12 + i % 10]} "
    at = "2024-05-01T08:00:00.000Z"
    return {"id": "", "title": f"{WORDS[i % len(WORDS)]} {i}", "body": body,
            "tags": [WORDS[i * 7 % len(WORDS)], WORDS[i * 3 % len(WORDS)]],
            "created_at": at, "updated_at": at, "deleted_at": None, "purged_at": None,
            "conflict_of": None, "revision": 1}


def seed(cli, entries):
    """Imports the entries into the vault of HOME, in parts of 10,000 records."""
    for start in range(0, entries, 10000):
        prompts = [record(i) for i in range(start, min(start + 10000, entries))]
        payload = json.dumps({"format": "mirabo-vault", "version": 1, "prompts": prompts})
        subprocess.run([cli, "import", "-"], input=payload.encode(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)


def run(argv, env):
    """Runs argv, reading its output through a pipe as a consumer would and throwing it
    away; answers (wall seconds, peak RSS in MiB)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE)
    while child.stdout.read(1 << 20):
        pass
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv[0]} failed")
    return wall, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--entries", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seed", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.seed:
        seed(args.cli, args.entries)
        return

    home = tempfile.mkdtemp(prefix="tessary-cli-bench-")
    try:
        data_dir = os.path.join(home, "data", "Tessary")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        # Made by a child, so that this process stays small: a child's peak counts what it
        # shared with its parent before exec.
        subprocess.run([sys.executable, __file__, "--seed", "--cli", args.cli,
                        "--entries", str(args.entries)], env=env, check=True)
        commands = {
            "tessary-vault snapshot": [args.cli, "snapshot"],
            "sqlite3 select data": ["sqlite3", os.path.join(data_dir, "vault.sqlite3"),
                                    "select data from entries"],
        }
        figures = {name: [] for name in commands}
        for argv in commands.values():
            run(argv, env)
        for _ in range(args.runs):
            for name, argv in commands.items():
                figures[name].append(run(argv, env))

        print(f"{args.entries} entries, median (min–max) of {args.runs} runs, whole process")
        medians = {}
        for name, runs in figures.items():
            walls = [r[0] * 1000 for r in runs]
            wall = statistics.median(walls)
            peak = statistics.median(r[1] for r in runs)
            medians[name] = wall
            print(f"  {name:24} wall {wall:7.1f} ms ({min(walls):.1f}–{max(walls):.1f})"
                  f"   peak RSS {peak:7.1f} MiB")
        ratio = medians["tessary-vault snapshot"] / medians["sqlite3 select data"]
        # Each run's ratio against the sqlite3 run just after it, under the same load.
        pairs = [a[0] / b[0] for a, b in zip(figures["tessary-vault snapshot"],
                                              figures["sqlite3 select data"])]
        print(f"  wall ratio {ratio:.2f} (run by run {min(pairs):.2f}–{max(pairs):.2f})")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
