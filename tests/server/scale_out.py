#!/usr/bin/env python3
"""Two tessary-server processes over one PostgreSQL database behind nginx (round-robin),
the way the README sets up more than one process.

  tests/server/scale_out.py --server build/dev/server/tessary-server

Checks that the processes behave as one service: a one-time token made by one is exchanged
at the other, a push through one is pulled through the other (and a stale edit is refused
there), wrong passwords for one account are counted together whichever process hears them,
and each client behind nginx is known by the address nginx forwards, not by nginx's own.
Clients use addresses of their own (127.0.0.x) so that nginx forwards distinct ones.
Exits 1 when a check fails, 77 when nginx or PostgreSQL is missing.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import sys
import tempfile
import urllib.parse
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import nginx_front  # noqa: E402
from server_load import PG_BIN, Postgres, Server, add_user, browser_sign_in, exchange, free_port, record  # noqa: E402

PASSWORD = "scale out password"
failures = []


def check(name, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail else ""), flush=True)
    if not ok:
        failures.append(name)


class Client:
    """A browser or program on its own loopback address, with kept cookies."""

    def __init__(self, port, source):
        self.port, self.source = port, source
        self.cookies = {}
        self.conn = None

    def request(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        for attempt in range(2):  # once more when a kept-alive connection was closed under us
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                                       source_address=(self.source, 0))
            try:
                self.conn.request(method, path, body, headers)
                r = self.conn.getresponse()
                data = r.read()
                break
            except (OSError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
        for c in r.headers.get_all("Set-Cookie") or []:
            k, v = c.split(";")[0].split("=", 1)
            self.cookies[k] = v
        return r.status, r, data.decode(errors="replace")

    def csrf(self, path, return_to=""):
        """Opens a form's page; answers its CSRF token (the cookie's, so it stays good)."""
        _, _, page = self.request("GET", path + "?" + urllib.parse.urlencode({"return": return_to}))
        return re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)

    def post(self, path, csrf, fields):
        return self.request("POST", path, urllib.parse.urlencode({"csrf": csrf, **fields}),
                            {"Content-Type": "application/x-www-form-urlencoded"})

    def form(self, path, fields):
        return self.post(path, self.csrf(path, fields.get("return", "")), fields)

    def sync(self, session, body=None, headers=None):
        h = {"Authorization": "Bearer " + session, **(headers or {})}
        if body is not None:
            h["Content-Type"] = "application/json"
        status, _, data = self.request("POST" if body is not None else "GET", "/api/prompts/sync",
                                       body and json.dumps(body), h)
        return status, (json.loads(data) if status == 200 else data)


def return_address():
    return "mirabo://auth?state=" + uuid.uuid4().hex + uuid.uuid4().hex


def token_of(location):
    return location.split("&token=")[1]


def push(client, session, rid, body, base):
    rec = record(rid, body, base)
    rec.update({"operation_id": str(uuid.uuid4()), "base_revision": base, "purged": False})
    status, answer = client.sync(session, {"changes": [rec], "protocol": 2})
    assert status == 200, (status, answer)
    return answer["acknowledgements"][0]


def brief(rec):
    return rec and {k: rec.get(k) for k in ("body", "revision", "accepted", "accepted_revision") if k in rec}


def pulled(client, session, rid):
    status, answer = client.sync(session)
    assert status == 200, (status, answer)
    return next((r for r in answer["changes"] if r["id"] == rid), None)


def posts_heard(log_path, path):
    with open(log_path) as f:
        return sum(1 for line in f if '"POST"' in line and f'"{path}"' in line)


def first_refusal(client, email, attempts):
    """Posts wrong passwords; answers the attempt (1-based) first refused with 429, or None.
    Only the posts go out after the page, so a round-robin proxy alternates them."""
    csrf = client.csrf("/login/")
    for n in range(1, attempts + 1):
        status, _, _ = client.post("/login/", csrf, {"return": "", "email": email, "password": f"wrong {n} of it"})
        if status == 429:
            return n
        if status != 401:
            raise AssertionError(f"a wrong password was answered {status}")
    return None


def run(binary, work):
    pg = Postgres()
    try:
        url = pg.url
        add_user(binary, ["--database", url], "limit-one@example.com", PASSWORD)
        add_user(binary, ["--database", url], "limit-two@example.com", PASSWORD)
        add_user(binary, ["--database", url], "forwarded@example.com", PASSWORD)
        logs = [os.path.join(work, f"server{i}.log") for i in range(2)]
        servers = [Server(binary, ["--database", url], free_port(), ["--trusted-proxy", "127.0.0.1", "--signup"],
                          open(logs[i], "w")) for i in range(2)]
        for s in servers:
            s.start()
        front = nginx_front.Nginx([s.port for s in servers], free_port())
        try:
            scenarios(servers, front, logs)
        finally:
            front.close()
            for s in servers:
                s.stop()
                s.log.close()
    finally:
        pg.close()


def scenarios(servers, front, logs):
    a, b = servers

    # Sign-up through nginx, sign-in next, then the program's exchange through nginx.
    browser = Client(front.port, "127.0.0.10")
    status, r, _ = browser.form("/signup/", {"return": return_address(), "email": "ann@example.com",
                                             "password": PASSWORD, "confirm": PASSWORD})
    check("sign-up through nginx leads to the sign-in form", status == 200, f"status {status}")
    location = browser_sign_in(front.port, uuid.uuid4().hex * 2, "ann@example.com", PASSWORD, "127.0.0.10")
    status, ann = exchange(front.port, token_of(location), "127.0.0.10")
    check("its token is exchanged through nginx", status == 200 and ann, f"status {status}")

    # A token made by one process, exchanged at the other, once only.
    location = browser_sign_in(a.port, uuid.uuid4().hex * 2, "ann@example.com", PASSWORD, "127.0.0.11")
    status, ann_b = exchange(b.port, token_of(location), "127.0.0.11")
    check("a one-time token made by one process is exchanged at the other", status == 200 and ann_b,
          f"status {status}")
    status, _ = exchange(a.port, token_of(location), "127.0.0.11")
    check("the same token is refused afterwards at the first", status == 401, f"status {status}")
    for session, name in ((ann, "the session from the sign-up"), (ann_b, "the session exchanged at the other")):
        statuses = [Client(s.port, "127.0.0.11").sync(session)[0] for s in servers]
        check(f"{name} is known to both processes", statuses == [200, 200], f"statuses {statuses}")

    # Sync across processes: what one accepted, the other serves and builds on.
    on_a, on_b = Client(a.port, "127.0.0.12"), Client(b.port, "127.0.0.12")
    rid = str(uuid.uuid4())
    first = push(on_a, ann_b, rid, "written at one", 0)
    seen = pulled(on_b, ann_b, rid)
    check("a push through one process is pulled through the other",
          first["accepted"] and seen and seen["body"] == "written at one"
          and seen["revision"] == first["accepted_revision"], f"{brief(seen)}")
    second = push(on_b, ann_b, rid, "edited at the other", first["accepted_revision"])
    seen = pulled(on_a, ann_b, rid)
    check("an edit at the other process is pulled back at the first",
          second["accepted"] and seen and seen["body"] == "edited at the other"
          and seen["revision"] == second["accepted_revision"] > first["accepted_revision"], f"{brief(seen)}")
    stale = push(on_a, ann_b, rid, "stale edit", first["accepted_revision"])
    check("an edit from a revision the other process superseded is not accepted", not stale["accepted"],
          f"{brief(stale)}")
    via_front = pulled(Client(front.port, "127.0.0.12"), ann_b, rid)
    check("nginx serves the same record", via_front == seen, f"{brief(via_front)}")

    # Wrong passwords: one process alone sets the yardstick; spread over both through nginx,
    # the account must be refused at the same attempt.
    alone = first_refusal(Client(a.port, "127.0.0.20"), "limit-one@example.com", 30)
    check("one process refuses an account after its wrong passwords", alone is not None, f"at attempt {alone}")
    heard = [posts_heard(log, "/login/") for log in logs]
    spread = first_refusal(Client(front.port, "127.0.0.21"), "limit-two@example.com", 2 * (alone or 15) + 2)
    heard = [posts_heard(log, "/login/") - h for log, h in zip(logs, heard)]
    check("the wrong passwords through nginx reached both processes", min(heard) > 0, f"posts heard {heard}")
    check("wrong passwords spread over both processes are counted together", spread == alone,
          f"refused at attempt {spread}, one process alone at {alone}")

    # Each client behind nginx is known by the address nginx forwards. A flood of bad
    # tokens (with made-up X-Forwarded-For entries of its own) is stopped, while a client on
    # another address keeps syncing.
    status, carol = exchange(front.port, token_of(browser_sign_in(
        front.port, uuid.uuid4().hex * 2, "forwarded@example.com", PASSWORD, "127.0.0.31")), "127.0.0.31")
    check("a client signs in through nginx", status == 200 and carol, f"status {status}")
    flooder = Client(front.port, "127.0.0.30")
    stopped_at = None
    for n in range(1, 1001):
        status, _ = flooder.sync("bad" + uuid.uuid4().hex, headers={"X-Forwarded-For": f"198.51.100.{n % 250}"})
        if status == 429:
            stopped_at = n
            break
    check("a flood of bad tokens from one client is stopped, whatever X-Forwarded-For it sends",
          stopped_at is not None, f"first 429 at request {stopped_at}")
    carol_client = Client(front.port, "127.0.0.31")
    statuses = [carol_client.sync(carol)[0] for _ in range(4)]
    check("a client on another address is not refused for it", statuses == [200] * 4, f"statuses {statuses}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", default="build/dev/server/tessary-server")
    args = p.parse_args()
    if not os.path.exists(nginx_front.NGINX) or not os.path.exists(f"{PG_BIN}/initdb"):
        print("nginx or PostgreSQL is not installed; skipped")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="tessary-scale-out-")
    try:
        run(os.path.abspath(args.server), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} check(s) failed: {', '.join(failures)}" if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
