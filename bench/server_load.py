#!/usr/bin/env python3
"""Load and crash trial of tessary-server over loopback (run by hand, not in CI).

  bench/server_load.py [--server build/dev/server/tessary-server] [--devices 200]
                       [--accounts 20] [--seconds 30] [--storage sqlite|postgres|both]
                       [--kill | --kills N] [--processes N]

Simulated devices (spread over a few accounts) push batches of 1-5 changes (new entries
and edits from the revision they last saw, so stale edits collide with other devices) and
pull now and then, each on its own kept-alive connection, for a bounded time. Prints the
throughput and the p50/p99 latency of pushes and pulls, then checks the invariants: every
acknowledged change is present (or superseded by a higher revision), no revision of an
account is used twice, and every device converges to the service's records after a final
pull. With --kills N the server is killed with SIGKILL N times, evenly over the run, each
time while pushes are in flight, and started again on the same data; devices resend what
was unanswered, and nothing acknowledged may be missing. With --processes N, the same run
over PostgreSQL twice, behind nginx both times (README's proxy set-up, round-robin): one
process, then N processes on the same database; compare the two blocks of figures.
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_front  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Postgres:
    """A throwaway cluster, owned by `postgres` when run as root."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tessary-load-pg-")
        self.port = free_port()
        self.prefix = []
        if os.geteuid() == 0:
            shutil.chown(self.dir, "postgres", "postgres")
            self.prefix = ["runuser", "-u", "postgres", "--"]
        data = os.path.join(self.dir, "data")
        subprocess.run(self.prefix + [f"{PG_BIN}/initdb", "-D", data, "-A", "trust", "-U", "postgres"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(self.prefix + [f"{PG_BIN}/pg_ctl", "-D", data, "-l", os.path.join(self.dir, "log"),
                                      "-o", f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 -c max_connections=200",
                                      "-w", "start"], check=True, stdout=subprocess.DEVNULL)
        self.url = self.new_database("load")

    def new_database(self, name):
        subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-qc",
                        f"CREATE DATABASE {name}"], check=True)
        return f"postgresql://postgres@127.0.0.1:{self.port}/{name}"

    def close(self):
        subprocess.run(self.prefix + [f"{PG_BIN}/pg_ctl", "-D", os.path.join(self.dir, "data"), "-m", "fast",
                                      "-w", "stop"], stdout=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


class Server:
    """One tessary-server process; `log` (a file) receives its access log when given."""

    def __init__(self, binary, storage_args, port, extra_args=(), log=None):
        self.binary, self.storage_args, self.port = binary, storage_args, port
        self.extra_args, self.log = list(extra_args), log
        self.proc = None

    def start(self):
        # Every simulated device connects from 127.0.0.1: the per-address cap, meant for one
        # hostile client, would turn most of them away.
        self.proc = subprocess.Popen([self.binary, *self.storage_args, "--listen", f"127.0.0.1:{self.port}",
                                      "--connections-per-address", "4096", *self.extra_args],
                                     stdout=subprocess.PIPE, stderr=self.log or subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("http://"):
            raise SystemExit(f"server did not start: {line!r}")
        return line

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def add_user(binary, storage_args, email, password):
    subprocess.run([binary, *storage_args, "user", "add", email], input=password + "\n", text=True,
                   check=True, stdout=subprocess.DEVNULL)


def browser_sign_in(port, state, email, password, source=None):
    """The browser's part: the sign-in page and its form; answers the address it sends the
    browser to (mirabo://auth?state=…&token=…). `source` binds the browser to a loopback
    address of its own (127.0.0.x)."""
    back = "mirabo://auth?state=" + state
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=source and (source, 0))
    c.request("GET", "/login/?return=" + urllib.parse.quote(back, safe=""))
    r = c.getresponse()
    page = r.read().decode()
    cookie = r.getheader("Set-Cookie").split(";")[0]
    csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)
    form = urllib.parse.urlencode({"csrf": csrf, "return": back, "email": email, "password": password})
    c.request("POST", "/login/", form, {"Content-Type": "application/x-www-form-urlencoded", "Cookie": cookie})
    r = c.getresponse()
    r.read()
    c.close()
    if r.status != 303:
        raise RuntimeError(f"sign-in form answered {r.status}")
    return r.getheader("Location")


def exchange(port, token, source=None):
    """The program's exchange of a one-time token: answers the status and the session token."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=source and (source, 0))
    c.request("POST", "/api/auth/client-exchange", json.dumps({"token": token}), {"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    c.close()
    cookie = r.getheader("Set-Cookie")
    return r.status, cookie and cookie.split(";")[0].split("=", 1)[1]


def sign_in(port, email, password, source=None):
    """The browser flow, then the one-time token's exchange; answers the session token."""
    location = browser_sign_in(port, uuid.uuid4().hex + uuid.uuid4().hex, email, password, source)
    return exchange(port, location.split("&token=")[1], source)[1]


def record(rid, body, base, conflict_of=None):
    now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
    return {"id": rid, "title": "load", "body": body, "tags": ["load"], "created_at": now, "updated_at": now,
            "last_used_at": None, "deleted_at": None, "purged_at": None, "conflict_of": conflict_of,
            "revision": base}


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.push, self.pull = [], []
        self.changes = 0
        self.errors = 0
        self.pushing = 0  # pushes sent and not yet answered
        self.cut_off = []  # pushes in flight at each kill
        self.acknowledged = {}  # (account, id) -> highest accepted revision and its body

    def accepted(self, account, rid, revision, body):
        with self.lock:
            known = self.acknowledged.get((account, rid))
            if not known or known[0] < revision:
                self.acknowledged[(account, rid)] = (revision, body)


class Device(threading.Thread):
    def __init__(self, port, account, session, stats, deadline, shared_ids):
        super().__init__(daemon=True)
        self.port, self.account, self.session = port, account, session
        self.stats, self.deadline, self.shared_ids = stats, deadline, shared_ids
        self.known = {}  # id -> record as last seen from the service
        self.conn = None
        self.rng = random.Random()

    def request(self, method, body=None):
        headers = {"Authorization": "Bearer " + self.session}
        if body is not None:
            headers["Content-Type"] = "application/json"
        for attempt in range(200):
            sent = False
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                started = time.perf_counter()
                self.conn.request(method, "/api/prompts/sync", body, headers)
                sent = method == "POST"
                if sent:
                    with self.stats.lock:
                        self.stats.pushing += 1
                r = self.conn.getresponse()
                data = r.read()
                return r.status, data, time.perf_counter() - started
            except (OSError, http.client.HTTPException):
                # The server went away (killed): the same request is sent again.
                if self.conn:
                    self.conn.close()
                self.conn = None
                time.sleep(0.05)
            finally:
                if sent:
                    with self.stats.lock:
                        self.stats.pushing -= 1
        raise RuntimeError("the server did not come back")

    def pull(self):
        status, data, seconds = self.request("GET")
        if status != 200:
            with self.stats.lock:
                self.stats.errors += 1
            return
        with self.stats.lock:
            self.stats.pull.append(seconds)
        self.known = {r["id"]: r for r in json.loads(data)["changes"]}

    def push_once(self):
        changes = []
        for _ in range(self.rng.randint(1, 5)):
            with self.stats.lock:
                pool = list(self.shared_ids[self.account])
            taken = {c["id"] for c in changes}
            ids = [i for i in pool if i in self.known and i not in taken]
            if ids and self.rng.random() < 0.6:
                rid = self.rng.choice(ids)
                base = self.known[rid]["revision"]
                rec = record(rid, f"edit {uuid.uuid4().hex}", base)
            else:
                rid, base = str(uuid.uuid4()), 0
                rec = record(rid, f"new {uuid.uuid4().hex}", 0)
            rec.update({"operation_id": str(uuid.uuid4()), "base_revision": base, "purged": False})
            changes.append(rec)
        body = json.dumps({"changes": changes, "protocol": 2})
        status, data, seconds = self.request("POST", body)
        if status != 200:
            with self.stats.lock:
                self.stats.errors += 1
            return
        acks = json.loads(data)["acknowledgements"]
        with self.stats.lock:
            self.stats.push.append(seconds)
            self.stats.changes += len(changes)
        for change, ack in zip(changes, acks):
            assert ack["id"] == change["id"] and ack["operation_id"] == change["operation_id"], ack
            if ack["accepted"]:
                self.stats.accepted(self.account, change["id"], ack["accepted_revision"], change["body"])
                self.known[change["id"]] = ack["prompt"]
                with self.stats.lock:
                    self.shared_ids[self.account].add(change["id"])
            else:
                self.known[change["id"]] = ack["prompt"]
                if "conflict" in ack:
                    copy = ack["conflict"]
                    self.stats.accepted(self.account, copy["id"], copy["revision"], copy["body"])

    def run(self):
        self.pull()
        while time.time() < self.deadline:
            if self.rng.random() < 0.15:
                self.pull()
            else:
                self.push_once()
        self.pull()
        if self.conn:
            self.conn.close()


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] * 1000


def trial(binary, storage_name, storage_args, args, processes=0, summary=None):
    """One run against one process, or (processes > 0) that many behind nginx; appends its
    headline figures to `summary` when given."""
    password = "load test password"
    where = f", {processes} process{'es' if processes > 1 else ''} behind nginx" if processes else ""
    print(f"== {storage_name}{where}: {args.devices} devices over {args.accounts} accounts, {args.seconds} s"
          + (f", kill -9 {args.kills} times mid-push" if args.kills else ""), flush=True)
    for a in range(args.accounts):
        add_user(binary, storage_args, f"load{a}@example.com", password)
    servers = [Server(binary, storage_args, free_port(), (["--trusted-proxy", "127.0.0.1", "--signup"] if processes else []))
               for _ in range(max(1, processes))]
    for s in servers:
        s.start()
    server = servers[0]
    front = nginx_front.Nginx([s.port for s in servers], free_port(), workers=2) if processes else None
    port = front.port if front else server.port
    sessions = [sign_in(port, f"load{a}@example.com", password) for a in range(args.accounts)]
    stats = Stats()
    shared_ids = {a: set() for a in range(args.accounts)}
    started = time.time()
    deadline = started + args.seconds
    devices = [Device(port, d % args.accounts, sessions[d % args.accounts], stats, deadline, shared_ids)
               for d in range(args.devices)]
    for d in devices:
        d.start()
    for k in range(args.kills):
        time.sleep(max(0.0, started + args.seconds * (k + 1) / (args.kills + 1) - time.time()))
        # Killed while pushes are in flight (waiting at most 2 s for a few to be).
        until = time.time() + 2
        while stats.pushing < 5 and time.time() < until:
            time.sleep(0.001)
        with stats.lock:
            stats.cut_off.append(stats.pushing)
        server.kill()
        print(f"   killed the server (SIGKILL) with {stats.cut_off[-1]} pushes in flight; starting it again",
              flush=True)
        server.start()
    for d in devices:
        d.join()
    elapsed = time.time() - started
    print(f"   pushes {len(stats.push)} ({len(stats.push) / elapsed:.0f}/s, {stats.changes / elapsed:.0f} changes/s), "
          f"pulls {len(stats.pull)}, non-200 answers {stats.errors}"
          + (f", pushes cut off by the kills and sent again: {sum(stats.cut_off)}" if args.kills else ""))
    print(f"   push latency p50 {percentile(stats.push, 0.5):.1f} ms, p99 {percentile(stats.push, 0.99):.1f} ms; "
          f"pull p50 {percentile(stats.pull, 0.5):.1f} ms, p99 {percentile(stats.pull, 0.99):.1f} ms; "
          f"requests over 1 s: {sum(1 for t in stats.push + stats.pull if t > 1)}")
    if summary is not None:
        summary.append(f"{processes} process{'es' if processes > 1 else ''}: {len(stats.push) / elapsed:.0f} pushes/s, "
                       f"{stats.changes / elapsed:.0f} changes/s, push p50/p99 {percentile(stats.push, 0.5):.0f}/"
                       f"{percentile(stats.push, 0.99):.0f} ms, pull p50/p99 {percentile(stats.pull, 0.5):.0f}/"
                       f"{percentile(stats.pull, 0.99):.0f} ms")

    # Every device pulls once more now that no push is in flight anywhere.
    for d in devices:
        d.pull()
        if d.conn:
            d.conn.close()

    # Invariants, from a fresh pull of each account.
    failures = 0
    for a in range(args.accounts):
        probe = Device(port, a, sessions[a], Stats(), 0, shared_ids)
        probe.pull()
        records = probe.known
        revisions = [r["revision"] for r in records.values()]
        if len(revisions) != len(set(revisions)):
            failures += 1
            print(f"   account {a}: a revision is used twice")
        for (account, rid), (revision, body) in stats.acknowledged.items():
            if account != a:
                continue
            r = records.get(rid)
            if r is None or r["revision"] < revision or (r["revision"] == revision and r["body"] != body):
                failures += 1
                print(f"   account {a}: acknowledged change of {rid} at revision {revision} is missing")
        for d in devices:
            if d.account == a and d.known != records:
                failures += 1
                print(f"   account {a}: a device did not converge")
                break
    print(f"   invariants: {'all hold' if failures == 0 else f'{failures} FAILED'} "
          f"({len(stats.acknowledged)} acknowledged entries checked)", flush=True)
    if front:
        front.close()
    for s in servers:
        s.stop()
    return failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", default="build/dev/server/tessary-server")
    p.add_argument("--devices", type=int, default=200)
    p.add_argument("--accounts", type=int, default=20)
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--storage", default="both", choices=["sqlite", "postgres", "both"])
    p.add_argument("--kill", action="store_true", help="the same as --kills 1")
    p.add_argument("--kills", type=int, default=0)
    p.add_argument("--processes", type=int, default=0,
                   help="N processes over PostgreSQL behind nginx, compared with one behind the same nginx")
    args = p.parse_args()
    if args.kill:
        args.kills = max(args.kills, 1)
    if args.processes:
        if args.kills:
            p.error("--processes and --kills do not go together")
        pg = Postgres()
        try:
            failures, summary = 0, []
            for n in sorted({1, args.processes}):
                failures += trial(args.server, "PostgreSQL", ["--database", pg.new_database(f"load{n}")], args, n,
                                  summary)
        finally:
            pg.close()
        print("== behind nginx, one PostgreSQL database\n   " + "\n   ".join(summary))
        sys.exit(1 if failures else 0)
    failures = 0
    if args.storage in ("sqlite", "both"):
        data = tempfile.mkdtemp(prefix="tessary-load-")
        try:
            failures += trial(args.server, "SQLite", ["--data", data], args)
        finally:
            shutil.rmtree(data, ignore_errors=True)
    if args.storage in ("postgres", "both"):
        pg = Postgres()
        try:
            failures += trial(args.server, "PostgreSQL", ["--database", pg.url], args)
        finally:
            pg.close()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
