#!/usr/bin/env python3
"""Seeded property trial of sync: several tessary-vault devices, one account, the real service.

  bench/sync_simulation.py [--rounds 15] [--seed 1] [--storage sqlite|postgres|both]
                           [--devices 3] [--server PATH] [--vault PATH] [--verbose] [--keep]

Each device is a data folder driven through the tessary-vault command; its requests go
through a small loopback proxy that can lose the answer to a push after the service has
committed it. Every round runs random operations (new, edit from the shown revision, edit
without a revision, trash, restore, purge, resolve, sync, a clearing sign-out followed by a
new sign-in, a fast typist's second edit from the revision before its own sync) and random
faults (the server or a device killed mid-sync, lost answers, the service's SQLite file put
back to an earlier copy, device clocks skewed with faketime and the common clock moved past
the trash's 30 days). Then every device syncs until quiet and the invariants are checked:

  converge       every device holds the service's live records
  acknowledged   what a device had once synced is still there, superseded, in a conflict
                 copy, or purged by a purge or trash expiry (or, in the trash, the version
                 of a service's earlier copy once every device's trash ran out)
  revision       no revision names two different records
  resurrected    no purged entry is alive again
  conflict       a conflict copy only from two devices editing from the same base
  trash-expiry   trash is purged no earlier than 30 days (of the simulation's clock) after
                 it was trashed, explicit purges excepted
  given-up       what a clearing sign-out dropped before it was ever sent does not come back
  sync-failed    a sync once the faults are over ended otherwise than "synced", or a
                 sign-out failed

Prints rounds, operations, faults and violations with the first examples; exits 1 when any
invariant was broken. The same seed gives the same operations and faults (timings of the
processes may still differ). --keep leaves the data folders and trace.log, every command,
push and violation in order, in a folder under /tmp.
"""
import argparse
import collections
import glob
import http.client
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_load  # noqa: E402  (the sign-in flow the load test speaks too)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_load import Postgres, add_user, free_port  # noqa: E402

# Preloaded into the device itself rather than run through the faketime program, which
# forks: a kill -9 must reach the process that syncs.
FAKETIME_LIB = next(iter(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")), None)
EMAIL, PASSWORD = "sim@example.com", "simulation password"
EXAMPLES = 3  # examples kept per kind of violation


def retry_exec(start):
    """Runs start(), waiting out a build that is replacing the program file."""
    for attempt in range(60):
        try:
            return start()
        except OSError:
            if attempt == 59:
                raise
            time.sleep(2)


def content(r):
    """What a record says, compared between devices and the service."""
    if r.get("purged_at") or r.get("purged"):
        return ("purged",)
    return (r["title"], r["body"], tuple(r["tags"]), r["deleted_at"], r["conflict_of"])


def browser_sign_in(address, state):
    """The browser's part: the sign-in page and its form; answers the callback address."""
    return server_load.browser_sign_in(int(address.rsplit(":", 1)[1]), state, EMAIL, PASSWORD)


def session_for(address):
    callback = browser_sign_in(address, uuid.uuid4().hex * 2)
    token = callback.split("&token=")[1]
    host, port = address.split("//")[1].split(":")
    c = http.client.HTTPConnection(host, int(port), timeout=30)
    c.request("POST", "/api/auth/client-exchange", json.dumps({"token": token}), {"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    c.close()
    return r.getheader("Set-Cookie").split(";")[0].split("=", 1)[1]


class Service:
    """tessary-server on SQLite (one process) or PostgreSQL (two processes, one database)."""

    def __init__(self, binary, storage, work):
        self.binary, self.storage = binary, storage
        self.pg = None
        if storage == "sqlite":
            self.data = os.path.join(work, "server")
            self.args = ["--data", self.data]
            self.count = 1
        else:
            self.pg = Postgres()
            self.args = ["--database", self.pg.url]
            self.count = 2
        self.procs, self.addresses = [], []
        self.turn = 0
        self.log = open(os.path.join(work, "server.log"), "a")
        add_user(binary, self.args, EMAIL, PASSWORD)

    def start(self):
        procs, addresses = [], []
        for _ in range(self.count):
            p = retry_exec(lambda: subprocess.Popen([self.binary, *self.args, "--listen", "127.0.0.1:0"],
                                                    stdout=subprocess.PIPE, stderr=self.log, text=True))
            line = p.stdout.readline().strip()
            if not line.startswith("http://"):
                raise SystemExit(f"server did not start: {line!r}")
            procs.append(p)
            addresses.append(line)
        # Swapped whole: the proxies' threads may be reading them.
        self.procs, self.addresses = procs, addresses

    def upstream(self):
        """The next process in turn: requests alternate between the processes."""
        self.turn += 1
        return self.addresses[self.turn % len(self.addresses)]

    def kill9(self):
        for p in self.procs:
            p.send_signal(signal.SIGKILL)
            p.wait()

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                p.wait()

    def close(self):
        self.stop()
        if self.pg:
            self.pg.close()

    def sqlite_files(self):
        return [os.path.join(self.data, "server.sqlite3" + s) for s in ("", "-wal", "-shm")]

    def take_copy(self, dest):
        """A copy of the database made while the server is stopped."""
        self.stop()
        os.makedirs(dest)
        for f in self.sqlite_files():
            if os.path.exists(f):
                shutil.copy2(f, dest)
        self.start()

    def put_back(self, src):
        self.stop()
        for f in self.sqlite_files():
            if os.path.exists(f):
                os.remove(f)
        for name in os.listdir(src):
            shutil.copy2(os.path.join(src, name), self.data)
        self.start()


class Proxy:
    """Forwards one device's requests to the service; loses push answers on demand and
    reports every record the service shows."""

    def __init__(self, sim, device):
        self.sim, self.device = sim, device
        self.lose_pushes = 0  # answers still to lose
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def forward(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("host", "connection", "content-length")}
                if self.command == "POST" and self.path.startswith("/api/prompts/sync") and body:
                    sim.sent(body)
                try:
                    up = sim.service.upstream()
                    host, port = up.split("//")[1].split(":")
                    c = http.client.HTTPConnection(host, int(port), timeout=60)
                    c.request(self.command, self.path, body, headers)
                    r = c.getresponse()
                    data = r.read()
                    status, answer_headers = r.status, r.getheaders()
                    c.close()
                except (OSError, http.client.HTTPException):
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                is_sync = self.path.startswith("/api/prompts/sync")
                if is_sync and status == 200:
                    proxy.sim.saw_answer(proxy.device, self.command, body, data)
                    if self.command == "GET" and proxy.sim.args.sabotage and proxy.device == "d0":
                        # The checker's own trial: d0 never hears of what d1 wrote.
                        answer = json.loads(data)
                        answer["changes"] = [r for r in answer["changes"] if not r["body"].startswith("d1 ")]
                        data = json.dumps(answer).encode()
                if is_sync and self.command == "POST" and status == 200 and proxy.lose_pushes > 0:
                    proxy.lose_pushes -= 1
                    proxy.sim.fault("lost answer")
                    proxy.sim.lost(proxy.device, body)
                    if proxy.sim.rng_faults.random() < 0.5:
                        self.close_connection = True
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                    status, answer_headers, data = 503, [("Content-Type", "application/json")], b'{"error":"lost"}'
                self.send_response(status)
                for k, v in answer_headers:
                    if k.lower() not in ("content-length", "transfer-encoding", "connection"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = forward

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a device killed mid-request, or a connection cut on purpose

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Device:
    def __init__(self, sim, index, vault, work):
        self.sim, self.name, self.vault = sim, f"d{index}", vault
        self.dir = os.path.join(work, self.name)
        self.proxy = Proxy(sim, self.name)
        self.skew = 0  # days this device's clock is off the simulation's
        self.unsynced = []  # saves since its last synced run: dict(id, body, op, round)
        self.seen = {}  # id -> the highest revision of it this device has held unchanged
        bin_dir = os.path.join(work, "bin")
        self.env = dict(os.environ, TESSARY_SERVICE_URL=self.proxy.url,
                        PATH=bin_dir + ":" + os.environ["PATH"], FAKETIME_DONT_FAKE_MONOTONIC="1",
                        # A device killed mid-sync leaves libfaketime's shared segment behind,
                        # and a later process given the same pid would fail on it.
                        FAKETIME_DISABLE_SHM="1")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the session goes to credentials.json

    def saw(self, entries):
        for e in entries:
            if not e["operation_id"] and e["revision"] > self.seen.get(e["id"], 0):
                self.seen[e["id"]] = e["revision"]

    def command(self, action, payload=None, deep_link=None):
        cmd = [self.vault, "--data-dir", self.dir]
        cmd += ["--deep-link", deep_link] if deep_link else [action] + ([json.dumps(payload)] if payload is not None else [])
        return cmd

    def environment(self):
        days = self.sim.clock_days + self.skew
        if not days:
            return self.env
        return dict(self.env, LD_PRELOAD=FAKETIME_LIB, FAKETIME=f"{days:+d}d")

    def run(self, action, payload=None, deep_link=None):
        p = retry_exec(lambda: subprocess.run(self.command(action, payload, deep_link), env=self.environment(),
                                              capture_output=True, text=True, timeout=120))
        self.sim.operations += 1
        self.sim.trace(f"{self.name} (clock {self.sim.clock_days + self.skew:+d}d) {action or 'deep-link'} "
                       f"{json.dumps(payload, ensure_ascii=False) if payload is not None else ''} -> "
                       f"{p.returncode} {p.stdout.strip()[:0 if action == 'snapshot' else 2000]} {p.stderr.strip()}")
        out = None
        if p.returncode == 0 and not deep_link:
            out = json.loads(p.stdout)
        return p.returncode, out, p.stderr.strip() or p.stdout.strip()

    def start(self, action):
        self.sim.trace(f"{self.name} {action} started in the background")
        return retry_exec(lambda: subprocess.Popen(self.command(action), env=self.environment(),
                                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))

    def snapshot(self):
        rc, out, err = self.run("snapshot")
        if rc:
            raise RuntimeError(f"{self.name} snapshot failed: {err}")
        return out

    def sign_in(self):
        rc, _, err = self.run("login")
        if rc:
            raise RuntimeError(f"{self.name} login failed: {err}")
        db = sqlite3.connect(f"file:{os.path.join(self.dir, 'vault.sqlite3')}?mode=ro", uri=True, timeout=30)
        state = db.execute("SELECT value FROM meta WHERE key='login-state'").fetchone()[0]
        db.close()
        callback = browser_sign_in(self.sim.service.upstream(), state)
        rc, _, text = self.run(None, deep_link=callback)
        if rc:
            raise RuntimeError(f"{self.name} sign-in failed: {text}")


class Simulation:
    def __init__(self, args, storage, work):
        self.args, self.storage, self.work = args, storage, work
        self.rng = random.Random(f"{args.seed}-{storage}")
        self.rng_faults = random.Random(f"{args.seed}-{storage}-answers")
        self.lock = threading.RLock()
        self.clock_days = 0  # the simulation's clock, in days after the start
        self.round = 0
        self.operations = 0
        self.faults = collections.Counter()
        self.violations = collections.Counter()
        self.examples = collections.defaultdict(list)
        self.counter = 0
        # What the service and the devices have shown.
        self.by_revision = {}  # revision -> (id, content, where)
        self.purged_ids = {}  # id -> round first seen purged
        self.events = []  # accepted changes, in order: dict(id, revision, device, op, valid)
        self.seen_ops = set()
        self.conflicts = []  # (device, change, acknowledgement) of pushes answered with a copy
        self.copies_seen = set()
        # The model of what the devices did.
        self.acknowledged = []  # dict(device, round, id, revision, content)
        self.ack_keys = set()
        self.explicit_purges = set()
        self.saves_checked = 0
        self.lost_answers = {}  # (device, id) -> round of the last lost answer to a push of it
        self.conflicts_judged = 0
        self.pushed_bodies = set()  # every text a device ever sent to the service
        self.given_up = []  # (device, round, texts) a clearing sign-out dropped before any push
        self.last_put_back = None
        self.op_base = {}  # operation id of a save -> the revision its device had seen
        self.trashed_at = {}  # id -> simulation time (days) of its last trashing
        self.expiry_refused = set()  # ids whose expiry by a device's clock the service refused
        self.reported = set()
        self.trace_file = open(os.path.join(work, "trace.log"), "w", encoding="utf-8")

        os.makedirs(os.path.join(work, "bin"))
        with open(os.path.join(work, "bin", "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")  # the sign-in page is opened by the simulation itself
        os.chmod(os.path.join(work, "bin", "xdg-open"), 0o755)
        self.copies = []  # earlier copies of the service's SQLite database
        self.copies_taken = 0
        self.devices = []
        self.service = Service(args.server, storage, work)
        try:
            self.start(args)
        except BaseException:
            self.close()
            raise

    def start(self, args):
        self.service.start()
        self.session = session_for(self.service.upstream())
        self.devices = [Device(self, i, args.vault, self.work) for i in range(args.devices)]
        for d in self.devices:
            rc, _, err = d.run("settings", {"tray": False, "update_mode": "manual", "backup": False,
                                            "backup_dir": "", "theme": "system", "locale": "zh"})
            if rc:
                raise SystemExit(f"settings refused: {err}")
            d.sign_in()

    # ---- bookkeeping -------------------------------------------------------------------

    def fault(self, kind):
        with self.lock:
            self.faults[kind] += 1
        self.trace(f"FAULT {kind}")

    def trace(self, line):
        with self.lock:
            self.trace_file.write(f"[round {self.round}] {line}\n")

    def violation(self, kind, what, key=None):
        if key is not None:
            if (kind, key) in self.reported:
                return
            self.reported.add((kind, key))
        self.violations[kind] += 1
        if self.last_put_back is not None:
            what += f" [last database put-back: round {self.last_put_back}]"
        self.trace(f"VIOLATION {kind}: {what}")
        if len(self.examples[kind]) < EXAMPLES:
            self.examples[kind].append(f"seed {self.args.seed} {self.storage} round {self.round}: {what}")
        if self.args.verbose:
            print(f"   VIOLATION {kind}: round {self.round}: {what}", flush=True)

    def observe(self, r, where):
        """A record at a revision, as the service or a device without pending changes shows it."""
        rev = r.get("revision")
        if not rev:
            return
        now = (r["id"], content(r))
        with self.lock:
            known = self.by_revision.get(rev)
            if known is None:
                self.by_revision[rev] = (*now, where)
            elif known[:2] != now:
                self.violation("revision", f"revision {rev} is {known[0]} {known[1]} ({known[2]}) and "
                                           f"{now[0]} {now[1]} ({where})", key=(rev, now))
            if now[1] == ("purged",):
                self.purged_ids.setdefault(r["id"], self.round)

    def lost(self, device, request):
        with self.lock:
            for c in json.loads(request)["changes"]:
                self.lost_answers[(device, c["id"])] = self.round

    def sent(self, request):
        try:
            bodies = [c.get("body") for c in json.loads(request)["changes"]]
        except (ValueError, KeyError, TypeError):
            return
        with self.lock:
            self.pushed_bodies.update(bodies)

    def saw_answer(self, device, method, request, data):
        answer = json.loads(data)
        if method == "POST":
            self.trace(f"{device} push {request.decode()} -> {data.decode()}")
        if method == "GET":
            for r in answer["changes"]:
                self.observe(r, f"pull by {device}")
            return
        changes = json.loads(request)["changes"]
        for change, ack in zip(changes, answer.get("acknowledgements", [])):
            if "prompt" in ack:
                self.observe(ack["prompt"], f"push answer to {device}")
            if "conflict" in ack:
                self.observe(ack["conflict"], f"conflict copy for {device}")
                if ack["conflict"]["deleted_at"]:
                    # A copy of a trashed change is in the trash since that trashing.
                    with self.lock:
                        self.trashed_at.setdefault(ack["conflict"]["id"],
                                                   self.trashed_at.get(change["id"], self.clock_days))
            with self.lock:
                made = ack.get("prompt")
                if not ack.get("accepted") and change.get("expired"):
                    self.expiry_refused.add(change["id"])
                if (not ack.get("accepted") and change.get("expired") and made and made["deleted_at"]
                        and not made["purged_at"] and made["revision"] > change["base_revision"]
                        and ("service", made["revision"]) not in self.seen_ops):
                    # An expiry the service could not count from its own trash (it went back to
                    # a copy from before the trashing): it put the entry in its trash itself.
                    self.seen_ops.add(("service", made["revision"]))
                    self.events.append({"id": change["id"], "revision": made["revision"],
                                        "device": "service", "op": None, "valid": True})
                if ack.get("accepted") and ack["operation_id"] not in self.seen_ops:
                    self.seen_ops.add(ack["operation_id"])
                    self.events.append({"id": change["id"], "revision": ack["accepted_revision"],
                                        "device": device, "op": ack["operation_id"], "valid": True})
                if "conflict" in ack and ack["conflict"]["id"] not in self.copies_seen:
                    self.copies_seen.add(ack["conflict"]["id"])
                    self.conflicts.append((device, change, ack, self.round, len(self.events)))

    def new_text(self, device):
        self.counter += 1
        return f"{device.name} text {self.counter} (round {self.round})"

    # ---- operations --------------------------------------------------------------------

    def pick(self, device, keep):
        shown = device.snapshot()["entries"]
        device.saw(shown)
        # In an order that does not depend on the random ids, so that a seed replays.
        entries = sorted((e for e in shown if not e["purged_at"] and keep(e)),
                         key=lambda e: (e["title"], e["body"], e["deleted_at"] or ""))
        return self.rng.choice(entries) if entries else None

    def save(self, device, entry, with_revision, revision=None, kind="edit"):
        p = {"id": entry["id"], "title": entry["title"], "body": self.new_text(device),
             "tags": sorted(self.rng.sample(["work", "mail", "code"], self.rng.randint(0, 2))),
             "created_at": "", "updated_at": ""}
        if with_revision:
            p["revision"] = entry["revision"] if revision is None else revision
        rc, out, err = device.run("save", p)
        if rc == 0:
            saved = [e for e in out["entries"] if e["body"] == p["body"]]
            if saved:
                # What the edit was really made from: the revision the editor names, or else
                # the newest one the device had seen.
                with self.lock:
                    self.op_base[saved[0]["operation_id"]] = (
                        p.get("revision", device.seen.get(entry["id"], 0)),
                        kind if with_revision else "edit without revision")
                device.unsynced.append({"id": saved[0]["id"], "body": p["body"], "op": saved[0]["operation_id"],
                                        "round": self.round})
        return rc, out, err

    def synced(self, device, rc, out):
        """A sync that ended "synced": the device's state now counts as acknowledged."""
        if rc or out["status"] != "synced":
            return False
        self.check_saves_kept(device, out["entries"])
        device.saw(out["entries"])
        for e in out["entries"]:
            if e["operation_id"]:
                continue  # made by the maintenance after the run (an expiry): not acknowledged
            self.observe(e, f"{device.name} after sync")
            if e["purged_at"]:
                continue
            key = (e["id"], e["revision"], content(e))
            if key not in self.ack_keys:
                self.ack_keys.add(key)
                self.acknowledged.append({"device": device.name, "round": self.round, "id": e["id"],
                                          "revision": e["revision"], "content": content(e)})
        return True

    def check_saves_kept(self, device, entries):
        """Each save since the last synced run is in the synced state, or was overtaken by a
        later change of its entry, or lives on in a conflict copy, or its entry was purged."""
        saves, device.unsynced = device.unsynced, []
        self.saves_checked += len(saves)
        bodies = {e["body"] for e in entries if not e["purged_at"]}
        now = {e["id"]: e for e in entries}
        for n, s in enumerate(saves):
            if s["body"] in bodies or any(t["id"] == s["id"] for t in saves[n + 1:]):
                continue
            e = now.get(s["id"])
            if e is None or e["purged_at"]:
                if s["id"] in self.explicit_purges or s["id"] in self.trashed_at:
                    continue
            else:
                with self.lock:
                    accepted = [v["revision"] for v in self.events if v.get("op") == s["op"]]
                if accepted and e["revision"] > accepted[0]:
                    continue  # accepted, then changed by someone else
            state = "absent" if e is None else f"revision {e['revision']} {content(e)}"
            self.violation("acknowledged", f"{device.name} saved {s['body']!r} to {s['id']} in round {s['round']}; "
                                           f"its sync ended synced with the entry {state}", key=s["body"])

    def sync(self, device):
        rc, out, err = device.run("sync")
        self.synced(device, rc, out)
        return rc, out, err

    def sync_with_fault(self, device):
        kind = self.rng.choice(["plain", "plain", "lost answer", "kill server", "kill device"])
        if kind == "plain":
            return self.sync(device)
        if kind == "lost answer":
            device.proxy.lose_pushes = 1
            result = self.sync(device)
            device.proxy.lose_pushes = 0
            if self.rng.random() < 0.5:
                result = self.sync(device)  # sent again at once
            return result
        p = device.start("sync")
        time.sleep(self.rng.uniform(0.0, 0.12))
        if kind == "kill device":
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
                self.fault("device killed mid-sync")
            p.communicate()
            return None
        if p.poll() is None:
            self.fault("server killed mid-sync")
        self.service.kill9()
        self.service.start()
        out, _ = p.communicate()
        if p.returncode == 0:
            self.synced(device, 0, json.loads(out))
        return None

    def operation(self, device):
        op = self.rng.choices(["new", "edit", "edit without revision", "trash", "restore", "purge",
                               "resolve", "sync", "fast typist", "sign out and in"],
                              [4, 4, 2, 2, 1, 1, 1, 4, 1, 0.3])[0]
        if op == "new":
            self.save(device, {"id": "", "title": f"entry {self.counter + 1}"}, False)
        elif op in ("edit", "edit without revision"):
            e = self.pick(device, lambda e: not e["deleted_at"])
            if e:
                self.save(device, e, op == "edit")
        elif op == "trash":
            e = self.pick(device, lambda e: not e["deleted_at"])
            if e and device.run("delete", {"id": e["id"]})[0] == 0:
                self.trashed_at[e["id"]] = self.clock_days
        elif op == "restore":
            e = self.pick(device, lambda e: e["deleted_at"])
            if e:
                # The last trashing stays on record: another device may not have seen the restore.
                device.run("restore", {"id": e["id"]})
        elif op == "purge":
            e = self.pick(device, lambda e: e["deleted_at"] or self.rng.random() < 0.3)
            if e and device.run("purge", {"id": e["id"]})[0] == 0:
                self.explicit_purges.add(e["id"])
        elif op == "resolve":
            e = self.pick(device, lambda e: e["conflict_of"])
            if e:
                device.run("resolve", {"id": e["id"]})
        elif op == "sync":
            self.sync_with_fault(device)
        elif op == "fast typist":
            # The editor keeps the revision it opened the entry with across a sync in between.
            e = self.pick(device, lambda e: not e["deleted_at"])
            if e:
                self.save(device, e, True)
                self.sync(device)
                self.save(device, e, True, revision=e["revision"], kind="fast typist's second edit")
        elif op == "sign out and in":
            self.sign_out_and_in(device)
        return op

    def sign_out_and_in(self, device):
        how = self.rng.choice(["alone", "during a sync", "killed"])
        given_up = [s["body"] for s in device.unsynced]
        device.unsynced = []
        if how == "alone":
            rc, _, err = device.run("logout", {"clear": True})
            if rc:
                self.violation("sync-failed", f"{device.name} logout failed: {err}")
            elif given_up:
                # Nothing of it reached the service, so nothing of it may come back.
                self.given_up.append((device.name, self.round, given_up))
        elif how == "during a sync":
            # As when the program's background sync runs and the user signs out from the
            # terminal: what the sync pushed before the sign-out may stay.
            running = device.start("sync")
            time.sleep(self.rng.uniform(0.0, 0.08))
            self.fault("clearing sign-out during a sync")
            rc, _, err = device.run("logout", {"clear": True})
            running.communicate()
            if rc:
                self.violation("sync-failed", f"{device.name} logout failed: {err}")
        else:
            p = retry_exec(lambda: subprocess.Popen(device.command("logout", {"clear": True}),
                                                    env=device.environment(), stdout=subprocess.PIPE,
                                                    stderr=subprocess.PIPE, text=True))
            time.sleep(self.rng.uniform(0.0, 0.05))
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
                self.fault("device killed during a clearing sign-out")
            p.communicate()
        device.sign_in()

    # ---- a round -----------------------------------------------------------------------

    def advance_clock(self):
        self.clock_days += self.rng.choice([0, 0, 1, 2])
        if self.rng.random() < 0.12:
            self.clock_days += 31  # past the trash's 30 days
            self.fault("clock past 30 days")
        for d in self.devices:
            if self.rng.random() < 0.1:
                d.skew = self.rng.choice([-1, 1]) * self.rng.randint(31, 400) if d.skew == 0 else 0
                if d.skew:
                    self.fault("device clock skewed")

    def service_faults(self):
        if self.storage != "sqlite" or self.args.no_put_back:
            return
        if self.rng.random() < 0.25 and len(self.copies) < 3:
            self.copies_taken += 1
            dest = os.path.join(self.work, f"copy{self.copies_taken}")
            self.service.take_copy(dest)
            self.copies.append((dest, len(self.events), self.round))
        elif self.copies and self.rng.random() < 0.12:
            dest, events, taken = self.copies.pop(self.rng.randrange(len(self.copies)))
            self.service.put_back(dest)
            self.fault("service database put back")
            self.last_put_back = self.round
            for e in self.events[events:]:
                e["valid"] = False
            # Copies taken after it describe a history that no longer happened.
            self.copies = [c for c in self.copies if c[1] <= events]
            if self.args.verbose:
                print(f"   database put back to its copy of round {taken}", flush=True)

    def pull_service(self):
        for attempt in range(2):
            up = self.service.upstream()
            host, port = up.split("//")[1].split(":")
            c = http.client.HTTPConnection(host, int(port), timeout=60)
            c.request("GET", "/api/prompts/sync", headers={"Authorization": "Bearer " + self.session})
            r = c.getresponse()
            data = r.read()
            c.close()
            if r.status == 401 and attempt == 0:
                self.session = session_for(up)  # the session was lost with a put-back database
                continue
            if r.status != 200:
                raise RuntimeError(f"service pull answered {r.status}")
            records = json.loads(data)["changes"]
            for rec in records:
                self.observe(rec, "service pull")
            return {rec["id"]: rec for rec in records}

    def quiesce(self):
        """Every device syncs until a whole pass changes nothing; every run must end synced."""
        previous = None
        for _ in range(4):
            states = []
            for d in self.devices:
                rc, out, err = self.sync(d)
                if rc and "登录" in err:
                    # The session is gone (the database was put back): the user signs in again.
                    self.fault("signed in again after losing the session")
                    d.sign_in()
                    rc, out, err = self.sync(d)
                if rc or out["status"] != "synced":
                    self.violation("sync-failed", f"{d.name}: {err if rc else out['status']}")
                    return None
                states.append({e["id"]: e for e in out["entries"]})
            if states == previous:
                return states
            previous = states
        return previous

    def check(self, states):
        service = self.pull_service()
        live = {i: content(r) for i, r in service.items() if not r["purged_at"]}
        # converge
        for d, state in zip(self.devices, states):
            mine = {i: content(e) for i, e in state.items() if not e["purged_at"]}
            if mine != live:
                diff = sorted(set(mine.items()) ^ set(live.items()), key=repr)[:2]
                # One divergence that lasts is reported once.
                self.violation("converge", f"{d.name} differs from the service: {diff}",
                               key=(d.name, repr(diff)))
        # resurrected
        for i, first in self.purged_ids.items():
            if i in live:
                self.violation("resurrected", f"{i} purged (seen in round {first}) is alive: {live[i]}", key=i)
        # acknowledged
        holders = collections.defaultdict(set)  # body -> ids of the live records holding it
        for i, c in live.items():
            holders[c[1]].add(i)
        # A version is superseded once a later version of its entry was synced; the latest
        # must be there, whatever revision a put-back database and a resend gave it since.
        latest = {a["id"]: n for n, a in enumerate(self.acknowledged)}
        for n, a in enumerate(self.acknowledged):
            i, r = a["id"], service.get(a["id"])
            if r is None or r["purged_at"]:
                ok = i in self.explicit_purges or i in self.trashed_at or a["content"][3] is not None
            else:
                ok = latest[i] != n or content(r) == a["content"] or r["revision"] > a["revision"]
                # Devices whose trash ran out hold no text of the entry; when the service went
                # back to a copy and refused their expiry, the trash keeps the copy's version.
                ok = ok or (i in self.expiry_refused and i in self.trashed_at and bool(r["deleted_at"]))
            # Bodies are unique per save: the same text under another id is its conflict copy.
            ok = ok or bool(holders.get(a["content"][1], set()) - {i})
            if not ok:
                now = "absent" if r is None else f"revision {r['revision']} {content(r)}"
                self.violation("acknowledged", f"{i} as {a['device']} synced it in round {a['round']} "
                                               f"(revision {a['revision']}, body {a['content'][1]!r}) is now {now}",
                               key=(i, a["revision"], a["content"]))
        # given-up
        for name, rnd, texts in self.given_up:
            for t in texts:
                if t in holders and t not in self.pushed_bodies:
                    self.violation("given-up", f"{t!r}, dropped by {name}'s clearing sign-out in round {rnd} "
                                               f"before it was pushed, is back at the service", key=t)
        # trash-expiry
        for i, r in service.items():
            if not r["purged_at"] or i in self.explicit_purges:
                continue
            if i not in self.trashed_at:
                self.violation("trash-expiry", f"{i} purged though nobody purged it and it was not in the trash",
                               key=i)
            elif self.clock_days - self.trashed_at[i] < 30:
                clocks = ", ".join(f"{d.name} {d.skew:+d}" for d in self.devices)
                self.violation("trash-expiry", f"{i} trashed on day {self.trashed_at[i]} was purged by day "
                                               f"{self.clock_days} (device clocks off by days: {clocks})", key=i)
        # conflict
        copies = collections.Counter(c[1] for c in live.values() if c[4])
        for body, n in copies.items():
            if n > 1:
                self.violation("conflict", f"{n} conflict copies of one change: {body!r}", key=body)
        # Each copy is judged once, in the round it was made: a later put-back of the database
        # must not turn the other device's change it answered into one that never happened.
        judged, self.conflicts = self.conflicts, []
        self.conflicts_judged += len(judged)
        for device, change, ack, rnd, upto in judged:
            base, kind = self.op_base.get(change["operation_id"], (change["base_revision"], "change"))
            now = ack["prompt"]["revision"]
            others = [e for e in self.events[:upto] if e["id"] == change["id"] and e["valid"]
                      and base < e["revision"] <= now and e["device"] != device]
            # A revision whose push answer never reached the proxy (the server was killed after
            # committing) has no recorded writer; the text it holds names its author.
            recorded = any(e["id"] == change["id"] and e["revision"] == now for e in self.events[:upto])
            if not recorded and not ack["prompt"]["body"].startswith(device + " "):
                continue
            if not others and not ack["prompt"].get("purged_at"):
                mine = [e["revision"] for e in self.events[:upto] if e["id"] == change["id"]
                        and base < e["revision"] <= now]
                if now < base:
                    held = "older than what the device had seen"
                else:
                    held = f"changed since only by {device} itself: {mine}" if mine else "no change since"
                lost = self.lost_answers.get((device, change["id"]))
                self.violation("conflict", f"{device} pushed {change['id']} ({kind} from revision {base}, sent as "
                                           f"{change['base_revision']}), the service held {now} ({held})"
                                           + (f" after the answer to a push of it in round {lost} was lost"
                                              if lost is not None else "")
                                           + " and kept its text "
                                           f"{change['body']!r} as a conflict copy in round {rnd}",
                               key=ack["conflict"]["id"])

    def run_round(self):
        self.advance_clock()
        self.service_faults()
        self.rng.choice(self.devices).proxy.lose_pushes = 1  # at its next push, whenever
        for _ in range(self.rng.randint(4, 8)):
            self.operation(self.rng.choice(self.devices))
        for d in self.devices:
            d.proxy.lose_pushes = 0
        states = self.quiesce()
        if states is not None:
            self.check(states)

    def close(self):
        for d in self.devices:
            d.proxy.close()
        self.service.close()


def trial(args, storage):
    work = tempfile.mkdtemp(prefix="tessary-sim-")
    started = time.time()
    sim = None
    try:
        sim = Simulation(args, storage, work)
        for sim.round in range(1, args.rounds + 1):
            sim.run_round()
            if args.verbose:
                print(f"   round {sim.round}: day {sim.clock_days}, {sim.operations} commands", flush=True)
    finally:
        if sim:
            sim.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"   kept {work}")
    print(f"== {storage}: seed {args.seed}, {args.rounds} rounds, {args.devices} devices, "
          f"{sim.operations} commands, {time.time() - started:.0f} s")
    print("   faults: " + (", ".join(f"{k} {v}" for k, v in sorted(sim.faults.items())) or "none"))
    print(f"   checked: {sim.saves_checked} saves at the next synced run, {len(sim.acknowledged)} acknowledged "
          f"versions, {len(sim.by_revision)} revisions, {sim.conflicts_judged} conflict copies")
    if not sim.violations:
        print("   violations: none")
    for kind, n in sorted(sim.violations.items()):
        print(f"   violations {kind}: {n}")
        for e in sim.examples[kind]:
            print(f"     {e}")
    sys.stdout.flush()
    return sum(sim.violations.values())


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--rounds", type=int, default=15)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--storage", default="sqlite", choices=["sqlite", "postgres", "both"])
    p.add_argument("--devices", type=int, default=3)
    p.add_argument("--server", default=os.path.join(root, "build/dev/server/tessary-server"))
    p.add_argument("--vault", default=os.path.join(root, "build/dev/tools/tessary-vault/tessary-vault"))
    p.add_argument("--verbose", action="store_true")
    p.add_argument("--no-put-back", action="store_true",
                   help="never put the service's database back to an earlier copy")
    p.add_argument("--keep", action="store_true", help="keep the data folders")
    p.add_argument("--sabotage", action="store_true",
                   help="hide d1's texts from d0's pulls: the run must then report that d0 does not converge")
    args = p.parse_args()
    if not FAKETIME_LIB:
        raise SystemExit("libfaketime is missing (scripts/setup.sh installs the faketime package)")
    # A terminated run still stops its servers and removes its folders.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    failures = 0
    for storage in (["sqlite", "postgres"] if args.storage == "both" else [args.storage]):
        failures += trial(args, storage)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
