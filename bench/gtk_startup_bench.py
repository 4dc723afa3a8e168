#!/usr/bin/env python3
"""Start-up benchmark of the real program against a minimal WebKitGTK window.

For each program, five runs (by default) under one X display: the time from
process start to the dashboard page's load event (the page reports it to a
loopback server), and the peak proportional set size (PSS) of the whole
process tree (the program and its web and network processes), sampled from
/proc/<pid>/smaps_rollup. Prints the medians side by side and the ratios.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/gtk_startup_bench.py \
      --talvion build/src/main/talvion --minimal build/bench/gtk_startup_bench
"""

import argparse
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = b"""<!doctype html><html><head><title>dashboard</title></head>
<body><h1>Dashboard</h1><p>Start-up benchmark page.</p>
<script>window.addEventListener('load', function () {
  fetch('/loaded', {method: 'POST', body: ''});
});</script></body></html>"""

SETTLE_SECONDS = 1.5  # sampling goes on this long after the load event
RUN_TIMEOUT = 60


class Server:
    def __init__(self):
        self.loaded = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                owner.loaded.set()
                self.send_response(204)
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def tree(root):
    """The pids of `root` and its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def one_run(command, env):
    server = Server()
    address = f"http://localhost:{server.port}/dashboard"
    start = time.monotonic()
    process = subprocess.Popen(
        command(address), env=env(address), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    peak, loaded_at = 0, None
    try:
        while time.monotonic() - start < RUN_TIMEOUT:
            peak = max(peak, pss_kib(tree(process.pid)))
            if loaded_at is None and server.loaded.is_set():
                loaded_at = time.monotonic()
            if loaded_at is not None and time.monotonic() - loaded_at > SETTLE_SECONDS:
                break
            time.sleep(0.02)
    finally:
        for pid in reversed(tree(process.pid)):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        process.wait()
        server.httpd.shutdown()
        server.httpd.server_close()
    if loaded_at is None:
        raise RuntimeError(f"{command(address)[0]}: no load event within {RUN_TIMEOUT} s")
    return loaded_at - start, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--talvion", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="talvion-bench-")

    def env_for(address):
        env = dict(os.environ)
        env.update(
            HOME=home,
            XDG_CONFIG_HOME=os.path.join(home, "config"),
            XDG_DATA_HOME=os.path.join(home, "data"),
            XDG_CACHE_HOME=os.path.join(home, "cache"),
            CORVANE_URL=address,
            TALVION_UPDATE_CHECK="0",
        )
        return env

    programs = {
        "talvion": lambda address: [args.talvion],
        "minimal": lambda address: [args.minimal, address],
    }
    results = {name: [] for name in programs}
    for _ in range(args.runs):  # interleaved, so drift hits both alike
        for name, command in programs.items():
            results[name].append(one_run(command, env_for))

    medians = {}
    for name, runs in results.items():
        seconds = statistics.median(r[0] for r in runs)
        pss = statistics.median(r[1] for r in runs)
        medians[name] = (seconds, pss)
        print(f"{name:8s} load event {seconds * 1000:7.0f} ms   peak PSS {pss / 1024:7.1f} MiB"
              f"   (runs: {', '.join(f'{r[0] * 1000:.0f} ms/{r[1] / 1024:.0f} MiB' for r in runs)})")
    t, m = medians["talvion"], medians["minimal"]
    print(f"ratio    load event {t[0] / m[0]:7.2f}      peak PSS {t[1] / m[1]:7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
