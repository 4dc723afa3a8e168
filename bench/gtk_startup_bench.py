#!/usr/bin/env python3
"""Start-up benchmark of the real program against a minimal WebKitGTK window.

For each contender, nine runs (by default) under one X display and one
private session bus: the time from process start to the dashboard page's
load event (the page reports it to a loopback server), and the peak
proportional set size (PSS) of the whole process tree (the program and its
web and network processes), sampled from /proc/<pid>/smaps_rollup. The runs
are interleaved (each round runs every contender once, in a rotated order),
and each contender's figures are divided by the minimal window's of the same
round: the paired ratios are printed as their median and range.

Contenders: talvion as it starts; talvion with WebKit's DMA-BUF renderer
forced on (WEBKIT_DISABLE_DMABUF_RENDERER=0, the probe the shell skips on a
machine without a render node); the minimal window; the minimal window with
the renderer off; and Chromium's app mode (fresh profile) when `chromium` is
installed.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/gtk_startup_bench.py \
      --talvion build/src/main/talvion --minimal build/bench/gtk_startup_bench

Without a session bus every run would autolaunch one (and an accessibility
bus) and leave them behind, so the script runs itself again under
dbus-run-session unless it already is.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from bench_stats import shell_env, spread  # noqa: E402
from loopback_http import LoopbackServer, QuietHandler  # noqa: E402

PAGE = b"""<!doctype html><html><head><title>dashboard</title></head>
<body><h1>Dashboard</h1><p>Start-up benchmark page.</p>
<script>window.addEventListener('load', function () {
  fetch('/loaded', {method: 'POST', body: ''});
});</script></body></html>"""

SETTLE_SECONDS = 1.5  # sampling goes on this long after the load event
RUN_TIMEOUT = 60
DMABUF_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER"
PRIVATE_BUS_MARK = "TALVION_BENCH_PRIVATE_BUS"


class Server(LoopbackServer):
    def __init__(self):
        self.loaded = threading.Event()
        owner = self

        class Handler(QuietHandler):
            def do_GET(self):
                self.send_body(PAGE)

            def do_POST(self):
                self.read_body()
                owner.loaded.set()
                self.send_no_content()

        super().__init__(Handler)
        self.start()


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
    # A session of its own, so that helpers that leave the tree (Chromium's
    # crash handler, for one) are ended with it.
    process = subprocess.Popen(
        command(address),
        env=env(address),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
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
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
        server.close()
    if loaded_at is None:
        raise RuntimeError(f"{command(address)[0]}: no load event within {RUN_TIMEOUT} s")
    return loaded_at - start, peak


def under_private_bus():
    """Runs this script again under dbus-run-session, unless it already is."""
    if os.environ.get(PRIVATE_BUS_MARK) == "1":
        return None
    runner = shutil.which("dbus-run-session")
    if runner is None:
        print("dbus-run-session is not installed: running on the current session bus",
              file=sys.stderr)
        return None
    env = dict(os.environ, **{PRIVATE_BUS_MARK: "1"})
    return subprocess.call([runner, "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                           env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--talvion", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium"),
                        help="Chromium to compare with (default: chromium on PATH, if any)")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    status = under_private_bus()
    if status is not None:
        return status

    home = tempfile.mkdtemp(prefix="talvion-bench-")
    base_env = {k: v for k, v in os.environ.items() if k != DMABUF_SWITCH}

    def env_with(**extra):
        def env_for(address):
            env = shell_env(home, address, base_env)
            env.update(extra)
            return env

        return env_for

    def chromium_command(address):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=home)
        command = [args.chromium, f"--app={address}", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # Chromium refuses to run as root otherwise
        return command

    # name: (command, environment)
    contenders = {
        "minimal": (lambda address: [args.minimal, address], env_with()),
        "minimal, DMA-BUF off": (lambda address: [args.minimal, address],
                                 env_with(**{DMABUF_SWITCH: "1"})),
        "talvion": (lambda address: [args.talvion], env_with()),
        "talvion, DMA-BUF on": (lambda address: [args.talvion], env_with(**{DMABUF_SWITCH: "0"})),
    }
    if args.chromium:
        contenders["chromium --app"] = (chromium_command, env_with())
    else:
        print("chromium is not installed: its app mode is left out")
    render_node = any(n.startswith("renderD") for n in
                      (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))
    print(f"DRM render node: {'yes' if render_node else 'none'}; "
          f"{args.runs} interleaved rounds under {'a private' if os.environ.get(PRIVATE_BUS_MARK) else 'the current'} session bus")

    names = list(contenders)
    results = {name: [] for name in names}
    try:
        for round_index in range(args.runs):
            # Rotated each round, so that no contender always runs right after another.
            shift = round_index % len(names)
            for name in names[shift:] + names[:shift]:
                command, env = contenders[name]
                results[name].append(one_run(command, env))
    finally:
        shutil.rmtree(home, ignore_errors=True)

    minimal = results["minimal"]
    width = max(len(n) for n in names)
    print(f"{'':{width}s}  load event   peak PSS   paired ratio to minimal: load event, PSS")
    for name in names:
        runs = results[name]
        seconds = statistics.median(r[0] for r in runs)
        pss = statistics.median(r[1] for r in runs)
        time_ratios = [r[0] / m[0] for r, m in zip(runs, minimal)]
        pss_ratios = [r[1] / m[1] for r, m in zip(runs, minimal)]
        print(f"{name:{width}s}  {seconds * 1000:7.0f} ms {pss / 1024:7.1f} MiB   "
              f"{spread(time_ratios, 2, 5)}   {spread(pss_ratios, 2, 5)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
