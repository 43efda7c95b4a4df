#!/usr/bin/env python3
"""How tessary-server holds up against abusive clients on loopback (run by hand; prints figures).

  bench/server_abuse.py [--server build/dev/server/tessary-server] [--storage sqlite|postgres|both]
                        [--connections 1000] [--hold 12] [--body-mb 1024] [--header-mb 100]
                        [--parallel 4] [--wrk-seconds 10] [--forwarded]

Starts the server itself (plain HTTP, and HTTPS with a throwaway self-signed certificate)
and measures the latency of a normal GET /login/ and of a signed-in empty pull while it is
held by:
  slow-one     N connections from one address, each sending one header byte every 10 s
  slow-many    N slow or idle connections spread over 127.0.0.2-127.0.0.250
  tls-idle     N idle TCP connections to the HTTPS port
its memory (VmRSS, VmHWM) before and after:
  chunked      a chunked body of --body-mb MB to /api/prompts/sync without a session,
               streamed until the server answers or closes
  headers      --header-mb MB of 4 KB headers, once and then --parallel at once
and probes:
  lockout      10 wrong passwords for an account from several addresses, then the right one
  old-token    a one-time token from before a password change, exchanged after it
  refusals     201 bad bearer tokens, then a valid session, from one address
  wrk          wrk -t2 -c128 of GET /login/ and of a signed-in empty pull
With --forwarded the server trusts 127.0.0.1 as a proxy and the clients' addresses are sent
as X-Forwarded-For instead of being bound. Every phase is bounded in time; the whole run
takes about three minutes per storage. Exits 0 unless the set-up fails.
"""
import argparse
import http.client
import json
import os
import re
import resource
import select
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_load import Postgres, add_user, free_port  # noqa: E402

PASSWORD = "abuse test password"
rows = []  # (storage, transport, scenario, figures)
children = []


def row(storage, transport, scenario, figures):
    rows.append((storage, transport, scenario, figures))
    print(f"   {transport:5} {scenario:12} {figures}", flush=True)


def memory(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(("VmRSS", "VmHWM")):
                    k, v = line.split(":")
                    out[k] = int(v.split()[0]) // 1024
    except OSError:
        return "gone"
    return f"RSS {out.get('VmRSS', '?')} MB, HWM {out.get('VmHWM', '?')} MB"


class Server:
    def __init__(self, binary, storage_args, tls=None, extra=()):
        self.port = free_port()
        self.tls = tls
        args = [binary, *storage_args, "--listen", f"127.0.0.1:{self.port}", *extra]
        if tls:
            args += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        children.append(self.proc)
        line = self.proc.stdout.readline().strip()
        if not line.startswith(("http://", "https://")):
            raise SystemExit(f"server did not start: {line!r}")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Http:
    """One client: bound to a source address, or naming it in X-Forwarded-For."""

    def __init__(self, server, address="127.0.0.1", forwarded=False, timeout=10):
        self.server, self.address, self.forwarded, self.timeout = server, address, forwarded, timeout
        self.cookies = {}

    def request(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        source = None
        if self.forwarded:
            headers["X-Forwarded-For"] = self.address
        elif self.address != "127.0.0.1":
            source = (self.address, 0)
        if self.server.tls:
            c = http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=self.timeout,
                                            source_address=source, context=ssl._create_unverified_context())
        else:
            c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=self.timeout,
                                           source_address=source)
        try:
            c.request(method, path, body, headers)
            r = c.getresponse()
            data = r.read()
        finally:
            c.close()
        for cookie in r.headers.get_all("Set-Cookie") or []:
            k, v = cookie.split(";")[0].split("=", 1)
            self.cookies[k] = v
        return r.status, r, data.decode(errors="replace")

    def form(self, path, fields):
        _, _, page = self.request("GET", path + "?" + urllib.parse.urlencode({"return": fields.get("return", "")}))
        csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)
        return self.request("POST", path, urllib.parse.urlencode({"csrf": csrf, **fields}),
                            {"Content-Type": "application/x-www-form-urlencoded"})


def sign_in(server, email, password, address="127.0.0.1", forwarded=False):
    """Browser flow and exchange; answers (one-time token or None, session or None)."""
    c = Http(server, address, forwarded)
    back = "mirabo://auth?state=" + uuid.uuid4().hex * 2
    status, r, _ = c.form("/login/", {"return": back, "email": email, "password": password})
    if status != 303:
        return None, None
    return r.getheader("Location").split("&token=")[1], c


def exchange_token(server, token, address="127.0.0.1", forwarded=False):
    status, r, _ = Http(server, address, forwarded).request(
        "POST", "/api/auth/client-exchange", json.dumps({"token": token}), {"Content-Type": "application/json"})
    cookie = r.getheader("Set-Cookie")
    return status, cookie and cookie.split(";")[0].split("=", 1)[1]


def probe(server, session, seconds=15, samples=5, timeout=5):
    """Latency of GET /login/ and of an empty pull, each on a fresh connection, a few times."""
    out = {}
    for name, method, path, headers in (("login", "GET", "/login/", {}),
                                        ("pull", "GET", "/api/prompts/sync", {"Authorization": "Bearer " + session})):
        times, failed, errors = [], 0, 0
        until = time.time() + seconds / 2
        while len(times) + failed + errors < samples and time.time() < until:
            started = time.perf_counter()
            try:
                # From an address of its own: a normal user, not one of the abusers.
                status, _, _ = Http(server, "127.0.0.251", timeout=timeout).request(method, path, None, headers)
                if status == 200:
                    times.append((time.perf_counter() - started) * 1000)
                else:
                    failed += 1
            except (OSError, http.client.HTTPException):
                errors += 1
        median = f"{statistics.median(times):.0f} ms" if times else "no answer"
        out[name] = (f"{name} {median} ({len(times)} ok" + (f", {failed} non-200" if failed else "")
                     + (f", {errors} timed out ({timeout} s) or cut" if errors else "") + ")")
    return "; ".join(out.values())


class Holders:
    """Non-blocking connections opened without waiting; slow ones send one more byte of a
    never-ending request every 10 s until closed."""

    REQUEST = b"GET /login/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100000

    def __init__(self, port, count, sources, slow):
        self.socks = []
        self.offset = {}
        self.refused = 0
        self.slow = slow
        for i in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.bind((sources[i % len(sources)], 0))
                s.connect_ex(("127.0.0.1", port))
            except OSError:
                self.refused += 1
                s.close()
                continue
            self.socks.append(s)
            self.offset[s] = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.dribble, daemon=True)
        self.thread.start()

    def dribble(self):
        self.stopping.wait(1)  # the connections are being established meanwhile
        while not self.stopping.is_set():
            for i, s in enumerate(self.socks):
                if self.slow(i) and s.fileno() >= 0:
                    try:
                        s.send(self.REQUEST[self.offset[s]:self.offset[s] + 1])
                        self.offset[s] += 1
                    except OSError:
                        pass
            self.stopping.wait(10)

    def state(self):
        """Connections established and still open (not closed by the server)."""
        open_, established = 0, 0
        p = select.poll()
        for s in self.socks:
            p.register(s, select.POLLOUT | select.POLLIN)
        events = dict(p.poll(0))
        for s in self.socks:
            ev = events.get(s.fileno(), 0)
            if ev & select.POLLOUT:
                established += 1
                closed = False
                if ev & (select.POLLIN | select.POLLHUP | select.POLLERR):
                    try:
                        closed = s.recv(65536, socket.MSG_PEEK) == b""
                    except BlockingIOError:
                        pass
                    except OSError:
                        closed = True
                if not closed:
                    open_ += 1
        return established, open_

    def close(self):
        self.stopping.set()
        self.thread.join()
        for s in self.socks:
            s.close()


def hold(storage, transport, scenario, server, session, count, sources, slow, seconds):
    before = memory(server.proc.pid)
    started = time.time()
    h = Holders(server.port, count, sources, slow)
    try:
        time.sleep(2)
        figures = probe(server, session, seconds=seconds)
        time.sleep(max(0.0, started + 12 - time.time()))  # past the second dribble
        established, open_ = h.state()
    finally:
        h.close()
    time.sleep(1)
    row(storage, transport, scenario,
        f"{figures}; {established}/{count} accepted, {open_} still open after >10 s; "
        f"{before} -> {memory(server.proc.pid)}" + ("" if server.alive() else "; SERVER DIED"))
    return server.alive()


def stream(port, head, chunks, until):
    """Sends head then the chunks until the server answers or closes; answers the bytes sent and
    the first line it answered."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    sent, answer = 0, "closed"
    try:
        s.sendall(head)
        sent = len(head)
        for chunk in chunks:
            if time.time() > until:
                answer = "gave up (time)"
                break
            r, _, _ = select.select([s], [], [], 0)
            if r:
                break
            s.sendall(chunk)
            sent += len(chunk)
        else:
            answer = "all sent"
        s.settimeout(5)
        try:
            data = s.recv(4096)
            if data:
                answer = data.split(b"\r\n")[0].decode(errors="replace")
        except OSError:
            pass
    except OSError as e:
        answer = f"closed ({e.__class__.__name__})"
    finally:
        s.close()
    return sent, answer


def chunked_body(mb):
    piece = b"x" * 65536
    framed = b"%x\r\n" % len(piece) + piece + b"\r\n"
    for _ in range(mb * 16):
        yield framed
    yield b"0\r\n\r\n"


def headers_of(mb):
    line_len = 4096
    for i in range(mb * 1024 * 1024 // line_len):
        name = b"X-Pad-%d: " % i
        yield name + b"h" * (line_len - len(name) - 2) + b"\r\n"
    yield b"\r\n"


def memory_phase(storage, transport, scenario, server, parallel, make, seconds):
    before = memory(server.proc.pid)
    results = [None] * parallel
    until = time.time() + seconds

    def one(i):
        try:
            results[i] = stream(server.port, *make(), until)
        except OSError as e:
            results[i] = (0, f"connect failed ({e.__class__.__name__})")

    threads = [threading.Thread(target=one, args=(i,)) for i in range(parallel)]
    started = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - started
    sent = ", ".join(f"{r[0] / 1e6:.1f} MB sent, {r[1]!r}" for r in results[:2]) + (" ..." if parallel > 2 else "")
    row(storage, transport, scenario + (f" x{parallel}" if parallel > 1 else ""),
        f"{sent} in {elapsed:.1f} s; {before} -> {memory(server.proc.pid)}" + ("" if server.alive() else "; SERVER DIED"))


def wrk(storage, transport, server, session, seconds):
    if not shutil.which("wrk"):
        row(storage, transport, "wrk", "wrk is not installed")
        return
    work = tempfile.mkdtemp(prefix="tessary-abuse-wrk-")
    script = os.path.join(work, "pull.lua")
    with open(script, "w") as f:
        f.write(f'wrk.method = "GET"\nwrk.headers["Authorization"] = "Bearer {session}"\n')
    scheme = "https" if server.tls else "http"
    for name, extra, path in (("wrk login", [], "/login/"), ("wrk pull", ["-s", script], "/api/prompts/sync")):
        try:
            out = subprocess.run(["wrk", "-t2", "-c128", f"-d{seconds}s", "--timeout", "5s", "--latency", *extra,
                                  f"{scheme}://127.0.0.1:{server.port}{path}"],
                                 capture_output=True, text=True, timeout=seconds + 30).stdout
        except subprocess.TimeoutExpired:
            row(storage, transport, name, "wrk did not finish")
            continue
        rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
        p50 = re.search(r"50%\s+(\S+)", out)
        p99 = re.search(r"99%\s+(\S+)", out)
        bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
        errs = re.search(r"Socket errors: (.*)", out)
        row(storage, transport, name,
            f"{rps.group(1) if rps else '?'} req/s, p50 {p50.group(1) if p50 else '?'}, p99 {p99.group(1) if p99 else '?'}"
            f", non-2xx {bad.group(1) if bad else 0}" + (f", socket errors {errs.group(1)}" if errs else ""))
    shutil.rmtree(work, ignore_errors=True)


def probes(storage, transport, server, binary, storage_args, forwarded):
    # Lockout: wrong passwords from several addresses, then the owner's right one.
    add_user(binary, storage_args, "victim@example.com", PASSWORD)
    statuses = [Http(server, f"127.0.0.{40 + i % 5}", forwarded).form(
        "/login/", {"return": "", "email": "victim@example.com", "password": f"guess {i}"})[0] for i in range(10)]
    right = Http(server, "127.0.0.60", forwarded).form(
        "/login/", {"return": "", "email": "victim@example.com", "password": PASSWORD})[0]
    row(storage, transport, "lockout",
        f"10 wrong from 5 addresses: {sorted(set(statuses))}; then the right password from another: {right} "
        f"({'accepted' if right == 200 else 'refused'})")

    # A one-time token from before a password change.
    add_user(binary, storage_args, "changer@example.com", PASSWORD)
    token, _ = sign_in(server, "changer@example.com", PASSWORD, "127.0.0.70", forwarded)
    changed = Http(server, "127.0.0.70", forwarded).form(
        "/account/password/", {"email": "changer@example.com", "password": PASSWORD,
                               "new_password": PASSWORD + " 2", "confirm": PASSWORD + " 2"})[0]
    status, session = exchange_token(server, token, "127.0.0.70", forwarded) if token else (None, None)
    row(storage, transport, "old-token",
        f"password change {changed}; token from before exchanged after: {status} "
        f"({'a session was made' if session else 'refused'})")

    # Bad bearer tokens, then a valid session, from one address.
    add_user(binary, storage_args, "shared@example.com", PASSWORD)
    token, _ = sign_in(server, "shared@example.com", PASSWORD, "127.0.0.80", forwarded)
    _, good = exchange_token(server, token, "127.0.0.80", forwarded)
    client = Http(server, "127.0.0.80", forwarded)
    bad = [client.request("GET", "/api/prompts/sync", None, {"Authorization": "Bearer bad" + uuid.uuid4().hex})[0]
           for _ in range(201)]
    valid = client.request("GET", "/api/prompts/sync", None, {"Authorization": "Bearer " + good})[0]
    first429 = bad.index(429) + 1 if 429 in bad else None
    row(storage, transport, "refusals",
        f"201 bad tokens: first 429 at {first429}; then a valid session from the same address: {valid}")


def run_storage(storage, storage_args, args, cert):
    binary = args.server
    extra = ["--trusted-proxy", "127.0.0.1", "--signup"] if args.forwarded else []
    add_user(binary, storage_args, "abuser@example.com", PASSWORD)
    print(f"== {storage}", flush=True)
    many = [f"127.0.0.{i}" for i in range(2, 251)]

    # Plain HTTP.
    server = Server(binary, storage_args, extra=extra)
    token, _ = sign_in(server, "abuser@example.com", PASSWORD)
    _, session = exchange_token(server, token)
    row(storage, "http", "idle", f"{probe(server, session)}; {memory(server.proc.pid)}")
    if hold(storage, "http", "slow-one", server, session, args.connections, ["127.0.0.1"], lambda i: True, args.hold) \
            and hold(storage, "http", "slow-many", server, session, args.connections, many,
                     lambda i: i % 2 == 0, args.hold):
        memory_phase(storage, "http", "chunked", server, 1,
                     lambda: (b"POST /api/prompts/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              b"Transfer-Encoding: chunked\r\n\r\n", chunked_body(args.body_mb)), 60)
        for parallel in (1, args.parallel):
            if server.alive():
                memory_phase(storage, "http", "headers", server, parallel,
                             lambda: (b"GET /login/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", headers_of(args.header_mb)), 30)
    if server.alive():
        probes(storage, "http", server, binary, storage_args, args.forwarded)
    server.stop()
    # wrk opens all its connections from one address: a server that lets one address have
    # them all measures the HTTP layer, not the per-address limit.
    server = Server(binary, storage_args, extra=[*extra, "--connections-per-address", "512"])
    token, _ = sign_in(server, "abuser@example.com", PASSWORD)
    _, session = exchange_token(server, token)
    wrk(storage, "http", server, session, args.wrk_seconds)
    server.stop()

    # HTTPS: idle TCP connections that never start a handshake.
    server = Server(binary, storage_args, tls=cert, extra=extra)
    token, _ = sign_in(server, "abuser@example.com", PASSWORD)
    _, session = exchange_token(server, token)
    row(storage, "https", "idle", f"{probe(server, session)}; {memory(server.proc.pid)}")
    hold(storage, "https", "tls-idle", server, session, args.connections, ["127.0.0.1"], lambda i: False, args.hold)
    server.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", default="build/dev/server/tessary-server")
    p.add_argument("--storage", default="sqlite", choices=["sqlite", "postgres", "both"])
    p.add_argument("--connections", type=int, default=1000)
    p.add_argument("--hold", type=float, default=12, help="seconds of latency probes while connections are held")
    p.add_argument("--body-mb", type=int, default=1024)
    p.add_argument("--header-mb", type=int, default=100)
    p.add_argument("--parallel", type=int, default=4)
    p.add_argument("--wrk-seconds", type=int, default=10)
    p.add_argument("--forwarded", action="store_true")
    args = p.parse_args()
    args.server = os.path.abspath(args.server)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = max(soft, min(hard, 2 * args.connections + 1024))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    work = tempfile.mkdtemp(prefix="tessary-abuse-")
    pg = None
    try:
        cert = (os.path.join(work, "cert.pem"), os.path.join(work, "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", cert[1], "-out", cert[0]],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"open files: {want}; server: {args.server}", flush=True)
        if args.storage in ("sqlite", "both"):
            data = os.path.join(work, "data")
            os.mkdir(data)
            run_storage("sqlite", ["--data", data], args, cert)
        if args.storage in ("postgres", "both"):
            pg = Postgres()
            run_storage("postgres", ["--database", pg.url], args, cert)
    finally:
        for c in children:
            if c.poll() is None:
                c.kill()
                c.wait()
        if pg:
            pg.close()
        shutil.rmtree(work, ignore_errors=True)

    print("\n| storage | transport | scenario | figures |\n|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
