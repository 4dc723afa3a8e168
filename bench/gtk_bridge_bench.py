#!/usr/bin/env python3
"""Round trips of the page bridge in the real program: native calls per
second from the admitted dashboard page of a cheap command
(plugin:app|name), one at a time (each awaited before the next) and in
batches of 100 in flight. For each program given, five runs (by default)
under one X display, interleaved; prints the medians and, with two
programs, the ratio of the second to the first: of the medians, and the
median of the ratios of the runs made in turn.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/gtk_bridge_bench.py \
      build/src/main/talvion [other/talvion] [--bare build/bench/gtk_bare_roundtrip | --burst]

With --burst, the page times event bursts instead: 100 events emitted at
once (plugin:event|emit, one call each, to the page's own listener), from
the first emission until the listener has heard all 100, burst after burst
for 3 s; the figure is events heard per second of those bursts.

With --bare, a bare WebKitGTK window answering one script message per call
runs alongside every run (at the same time, so that the load of a shared
machine, which swings single runs by 2x here, hits both alike), and the
one-at-a-time and open_window (raises of the existing focus window) figures
are given as ratios to the round trip of the bare window run beside them:
the median of those paired ratios and their range. The same bare program
run with --through-world (the page reaching its handler through the
program's page transport and nothing else of the program) is measured the
same way, as the part of the ratio that the script-world hop takes.

The page is served on http://localhost:8080 (an origin the access rules
admit), or on 8081 when 8080 is taken.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from bench_stats import spread, start_shell  # noqa: E402
from loopback_http import LoopbackServer, QuietHandler  # noqa: E402

# The timing loop (roundtrip_timing.js, shared with the bare window), then
# the page's own part.
with open(os.path.join(HERE, "roundtrip_timing.js"), "rb") as timing:
    PAGE = b"<!doctype html><html><head><title>bench</title><script>\n" + timing.read() + b"""
const KEY = 'plugin:app|name';
// Raises of the focus window through the open_window capability, once it
// exists, one at a time.
async function raises(ms) {
  const os = window.__corvane_os__;
  await os.invoke('open_window', ['/focus']);
  for (let i = 0; i < 500; i++) {
    if (await os.invoke('open_window', ['/focus']) === null) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return serial(function () { return os.invoke('open_window', ['/focus']); }, ms);
}
// The bursts' listener: counts the events of the current burst and ends it
// at the 100th.
let heard = 0;
let done = null;
function hear() {
  if (++heard === 100) done();
}
// Events per second of bursts of 100 emitted at once, each burst timed until
// the listener has heard all of it; its answers are awaited before the next.
async function bursts(ms) {
  let count = 0;
  let spent = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    heard = 0;
    const all = new Promise(function (resolve) { done = resolve; });
    const start = performance.now();
    const calls = [];
    for (let i = 0; i < 100; i++) calls.push(PageShellApi.emit('bench-burst', i));
    await all;
    spent += performance.now() - start;
    await Promise.all(calls);
    count += 100;
  }
  return count * 1000 / spent;
}
async function measure() {
  if (location.search === '?burst') {
    await PageShellApi.listen('bench-burst', hear);
    await bursts(500);
    return {burst: await bursts(3000)};
  }
  const record = await roundtrips(function () { return PageShellApi.invoke(KEY, {}); });
  record.open_window = await raises(3000);
  return record;
}
window.addEventListener('load', async function () {
  const record = await measure();
  fetch('/result', {method: 'POST', body: JSON.stringify(record)});
});
</script></head><body>bench</body></html>"""

FOCUS_PAGE = b"<!doctype html><html><body>focus</body></html>"

RUN_TIMEOUT = 60


class Server(LoopbackServer):
    def __init__(self):
        self.result = None
        self.done = threading.Event()
        owner = self

        class Handler(QuietHandler):
            def do_GET(self):
                # The focus window's page is a plain one.
                self.send_body(PAGE if self.path.startswith("/bench") else FOCUS_PAGE)

            def do_POST(self):
                owner.result = json.loads(self.read_body())
                owner.done.set()
                self.send_no_content()

        super().__init__(Handler, ports=(8080, 8081))
        self.start()


def one_run(program, home, query):
    server = Server()
    process = start_shell(program, home, f"http://localhost:{server.port}/bench{query}")
    try:
        # A run whose program ends (the program from before the bridge's
        # hardening could abort under a burst of calls) gives no figure.
        for _ in range(RUN_TIMEOUT * 10):
            if server.done.wait(0.1):
                return server.result
            if process.poll() is not None:
                print(f"{program}: ended with status {process.returncode}, run repeated")
                return None
        print(f"{program}: no result within {RUN_TIMEOUT} s, run repeated")
        return None
    finally:
        process.kill()
        process.wait()
        server.close()


def bare_run(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_TIMEOUT)
        return json.loads(done.stdout.strip().splitlines()[-1])
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        print(f"{' '.join(command)}: no result, run repeated")
        return None


def attempt(run, bare_program):
    """Runs `run`, and the bare reference at the same time when one is given:
    (result, bare result or None), or None when either gave none."""
    if bare_program is None:
        result = run()
        return None if result is None else (result, None)
    bare = []
    thread = threading.Thread(target=lambda: bare.append(bare_run([bare_program])))
    thread.start()
    result = run()
    thread.join()
    if result is None or bare[0] is None:
        return None
    return result, bare[0]


def paired(pairs, key):
    """The median and range of the ratios of `key` to the bare serial rate."""
    return spread([r[key] / b["serial"] for r, b in pairs if key in r], digits=3, width=0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--bare", help="the bare WebKitGTK reference (gtk_bare_roundtrip)")
    mode.add_argument("--burst", action="store_true", help="event bursts instead of calls")
    args = parser.parse_args()
    if args.burst:
        query, keys = "?burst", ("burst",)
    else:
        query, keys = "", ("serial", "batched", "open_window")
    home = tempfile.mkdtemp(prefix="talvion-bridge-bench-")
    contenders = {program: (lambda program=program: one_run(program, home, query))
                  for program in args.programs}
    if args.bare:
        contenders["bare through the page transport"] = (
            lambda: bare_run([args.bare, "--through-world"]))
    results = {name: [] for name in contenders}
    pairs = {name: [] for name in contenders}
    for _ in range(args.runs):  # interleaved, so drift hits every program alike
        for name, run in contenders.items():
            for _ in range(3):
                both = attempt(run, args.bare)
                if both is not None:
                    results[name].append(both[0])
                    pairs[name].append(both)
                    break
    medians = []
    for name, runs in results.items():
        print(name)
        for key in keys:
            values = [r[key] for r in runs if key in r]
            if values:
                unit = "events/s" if key == "burst" else "calls/s"
                print(f"  {key:12} {unit} {spread(values)}")
        if name in args.programs:
            medians.append({key: statistics.median(r[key] for r in runs) for key in runs[0]})
    if args.bare:
        bare = [b for name in pairs for _, b in pairs[name]]
        print(f"{args.bare} (run beside each of the above)")
        for key in ("serial", "batched"):
            print(f"  {key:12} calls/s {spread([r[key] for r in bare])}")
        print("ratio to the round trip of the bare window run beside it:")
        for name, runs in pairs.items():
            print(f"  {name}: one at a time {paired(runs, 'serial')}")
            if any("open_window" in r for r, _ in runs):
                print(f"  {' ' * len(name)}  open_window {paired(runs, 'open_window')}")
    if len(medians) == 2:
        first, second = medians
        print("ratio second/first: " + ", ".join(
            f"{key} {second[key] / first[key]:.3f}" for key in first if key in second))
        # The runs of the two programs made one after the other, paired.
        turns = list(zip(*(results[program] for program in args.programs)))
        print("ratio second/first of the runs in turn:")
        for key in first:
            ratios = [b[key] / a[key] for a, b in turns if key in a and key in b]
            if ratios:
                print(f"  {key:12} {spread(ratios, digits=3, width=0)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
