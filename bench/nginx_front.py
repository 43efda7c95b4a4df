"""Debian's nginx in front of one or several tessary-server processes, on loopback, run as
the caller's user from a throwaway folder (the load script, the abuse script and the
scale-out test share it). The proxy settings are the README's, with a round-robin upstream.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """\
daemon off;
{user}worker_processes {workers};
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {prefix}/client_body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    upstream tessary {{
{servers}
        keepalive 64;
    }}
    server {{
        listen 127.0.0.1:{port};
        client_max_body_size 4m;
        location / {{
            proxy_pass http://tessary;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
            proxy_buffering off;
        }}
    }}
}}
"""


def wait_for_port(port, seconds=10, host="127.0.0.1"):
    until = time.time() + seconds
    while time.time() < until:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Nginx:
    """nginx on 127.0.0.1:port, passing requests round-robin to the backends' loopback ports.
    One worker by default, so that consecutive requests alternate strictly between backends."""

    def __init__(self, backend_ports, port, workers=1):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="tessary-nginx-")
        # Started as root, nginx hands its workers to `nobody`, who could not use the temp
        # folders below; keep them with the user who started it.
        user = f"user {pwd.getpwuid(os.geteuid()).pw_name};\n" if os.geteuid() == 0 else ""
        servers = "\n".join(f"        server 127.0.0.1:{p};" for p in backend_ports)
        self.conf = os.path.join(self.dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(CONFIG.format(user=user, workers=workers, prefix=self.dir, servers=servers, port=port))
        self.log = open(os.path.join(self.dir, "stderr.log"), "w")
        self.proc = subprocess.Popen([NGINX, "-c", self.conf, "-p", self.dir + "/", "-e", "stderr"],
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        if not wait_for_port(port) or self.proc.poll() is not None:
            self.close()
            raise SystemExit("nginx did not start: " + self.errors())

    def errors(self):
        text = ""
        for name in ("stderr.log", "error.log"):
            try:
                with open(os.path.join(self.dir, name)) as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()  # nginx's fast shutdown
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
