#!/usr/bin/env python3
"""Availability of the real program under a hostile page: while the main
window's page attacks the bridge, another window (the focus window, opened
by the admitted dashboard) makes one cheap call every 50 ms, and each of its
waits is timed. One program run per attack, repeated (three runs by
default), interleaved; for each attack prints the worst wait of the other
window's calls (median and range over the runs), that worst wait beyond the
one with no attacker, and the UI process's peak resident memory (the
largest of the runs); then, for the attacks made through the page API, the
texts their calls were refused with and how many.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/gtk_availability_bench.py \\
      build/src/main/talvion [--runs N]

The attacks, unless said otherwise in rounds of four bodies sent at once as
the page world's transport sends them, with document.open() between the
rounds:
  none      no attacker (the reference)
  keyed     a foreign page: bodies just under 16 MiB with a command key
  keyless   a foreign page: the same with no key at their head ([0, ...])
  spaced    a foreign page: the same with a space before the head
  admitted  the admitted dashboard: calls of 16 MiB, admitted and read
  members   the admitted dashboard: calls of 1.3 million members
  fragment  a foreign page after history.replaceState to a 20 MB fragment:
            cheap calls, each refused
  address   a foreign page after history.replaceState to a 1 MB fragment:
            cheap calls, 1000 kept in flight for 5 s
  values    the admitted dashboard: calls of 16 MiB of small numbers (8
            million values) through the page API
Goal: a worst wait under 100 ms beyond the one with no attacker, and the UI
process under 500 MB.

The dashboard is served on http://localhost:8080 (an origin the access rules
admit), or on 8081 when 8080 is taken; the foreign page on 127.0.0.1 on a
port chosen at run time.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from bench_stats import spread, start_shell  # noqa: E402
from loopback_http import LoopbackServer, QuietHandler  # noqa: E402

ATTACKS = ("none", "keyed", "keyless", "spaced", "admitted", "members", "fragment", "address",
           "values")
ROUNDS = 4
RUN_TIMEOUT = 180
WAIT_GOAL_MS = 100
MEMORY_GOAL_MB = 500

COMMON = """
function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
function report(record) {
  return fetch('%(dashboard)s/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify(record)});
}
let next = 700000000;
// Sends `bodies` as the page world's transport sends calls, all at once;
// resolves when each has its answer.
function send(bodies) {
  return new Promise(function (done) {
    const ids = bodies.map(function () { return String(next++); });
    let left = ids.length;
    document.addEventListener('talvion-ipc-answer', function hear(event) {
      for (const line of event.detail.split('\\n')) {
        if (ids.includes(line.slice(0, line.indexOf(':')))) left--;
      }
      if (left > 0) return;
      document.removeEventListener('talvion-ipc-answer', hear);
      done();
    });
    ids.forEach(function (id, i) {
      document.dispatchEvent(new CustomEvent('talvion-ipc-call',
                                             {detail: id + ':' + bodies[i], cancelable: true}));
    });
  });
}
function reopen(round) {
  document.open();
  document.write('<!doctype html><body>round ' + round + '</body>');
  document.close();
}
async function rounds(body) {
  for (let round = 0; round < %(rounds)d; round++) {
    if (round > 0) reopen(round);
    await send([body, body, body, body]);
  }
}
const FILLER = 'x'.repeat(16 * 1024 * 1024 - 1024);
// The page API's calls of the attack, and the texts they were refused with
// (text -> how many), for the report.
const tally = {calls: 0, refusals: {}};
function track(call) {
  tally.calls++;
  return call.catch(function (reason) {
    tally.refusals[String(reason)] = (tally.refusals[String(reason)] || 0) + 1;
  });
}
function settle(calls) {
  return Promise.all(calls.map(track));
}
function cheap() {
  return PageShellApi.invoke('plugin:app|name', {});
}
// Keeps `width` calls of `call` in flight for `ms`; resolves when the last
// has its answer.
function keep(call, width, ms) {
  const end = performance.now() + ms;
  let open = 0;
  return new Promise(function (finished) {
    function start() {
      open++;
      track(call()).then(function () {
        open--;
        if (performance.now() < end) start();
        else if (open === 0) finished();
      });
    }
    for (let i = 0; i < width; i++) start();
  });
}
"""

DASHBOARD = """<!doctype html><html><head><script>%(common)s
const kind = new URLSearchParams(location.search).get('kind');
window.addEventListener('load', async function () {
  await __corvane_os__.invoke('open_window', ['/probe']);
  while (!(await fetch('/go', {cache: 'no-store'})).ok) await sleep(100);
  if (kind === 'none') {
    await sleep(3000);
  } else if (kind === 'admitted') {
    await rounds('["plugin:app|name",{"x":"' + FILLER + '"}]');
  } else if (kind === 'members') {
    await rounds('["plugin:app|name",{"x":' + (await (await fetch('/members')).text()) + '}]');
  } else if (kind === 'values') {
    // Two bytes a value: the body stays just under 16 MiB.
    const values = [];
    for (let i = 0; i < (16 * 1024 * 1024 - 1024) / 2; i++) values.push(i %% 10);
    for (let round = 0; round < %(rounds)d; round++) {
      await settle([1, 2, 3, 4].map(function () {
        return PageShellApi.invoke('plugin:app|name', {x: values});
      }));
    }
  } else {
    location.href = '%(foreign)s/attack?kind=' + kind;
    return;
  }
  report({page: 'attack-done', tally: tally});
});
</script></head><body>dashboard</body></html>"""

ATTACK = """<!doctype html><html><head><script>%(common)s
const kind = new URLSearchParams(location.search).get('kind');
window.addEventListener('load', async function () {
  const call = '["plugin:notification|notify",{"options":{"title":"' + FILLER + '"}}]';
  if (kind === 'keyed') await rounds(call);
  if (kind === 'keyless') await rounds('[0,{"title":"' + FILLER + '"}]');
  if (kind === 'spaced') await rounds(' ' + call);
  if (kind === 'fragment') {
    history.replaceState(null, '', '#' + 'f'.repeat(20 * 1000 * 1000));
    for (let round = 0; round < %(rounds)d; round++) await settle([1, 2, 3, 4].map(cheap));
  }
  if (kind === 'address') {
    history.replaceState(null, '', '#' + 'f'.repeat(1000 * 1000));
    await keep(cheap, 1000, 5000);
  }
  report({page: 'attack-done', tally: tally});
});
</script></head><body>attack</body></html>"""

# The other window: one cheap call every 50 ms, each wait timed, until the
# bench says the attack is over.
PROBE = """<!doctype html><html><head><script>%(common)s
window.addEventListener('load', async function () {
  await report({page: 'probe-ready'});
  const waits = [];
  while (!(await fetch('/done', {cache: 'no-store'})).ok) {
    const start = performance.now();
    await PageShellApi.invoke('plugin:app|name', {}).catch(function () {});
    waits.push(performance.now() - start);
    await sleep(50);
  }
  report({page: 'probe', waits: waits});
});
</script></head><body>probe</body></html>"""

MEMBERS = "{" + ",".join('"%d":0' % i for i in range(1_300_000)) + "}"


class Pages(LoopbackServer):
    """Serves `pages` (path -> text) and collects the reports by page."""

    def __init__(self, ports):
        self.pages = {}
        self.reports = {}
        self.changed = threading.Condition()
        owner = self

        class Handler(QuietHandler):
            def do_GET(self):
                page = owner.pages.get(self.path.split("?")[0])
                if page is None:
                    self.send_body(b"", status=404)
                else:
                    self.send_body(page.encode(), "text/html; charset=utf-8",
                                   headers=[("Cache-Control", "no-store")])

            def do_POST(self):
                record = json.loads(self.read_body())
                with owner.changed:
                    owner.reports[record.get("page")] = record
                    owner.changed.notify_all()
                self.send_no_content([("Access-Control-Allow-Origin", "*")])

        super().__init__(Handler, ports=ports)
        self.start()

    def wait(self, page, timeout):
        with self.changed:
            self.changed.wait_for(lambda: page in self.reports, timeout)
            return self.reports.get(page)


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(program, home, attack):
    """(worst wait in ms of the other window's calls, UI peak in MB, the
    attack's tally of page API calls and refusals), or None."""
    dashboard = Pages(ports=(8080, 8081))
    foreign = Pages(ports=(0,))
    fill = {"dashboard": f"http://localhost:{dashboard.port}",
            "foreign": f"http://127.0.0.1:{foreign.port}", "rounds": ROUNDS}
    common = COMMON % fill
    fill["common"] = common
    dashboard.pages.update({"/dashboard": DASHBOARD % fill, "/probe": PROBE % fill,
                            "/members": MEMBERS})
    foreign.pages["/attack"] = ATTACK % fill
    process = start_shell(program, home, f"http://localhost:{dashboard.port}/dashboard?kind={attack}")
    try:
        if dashboard.wait("probe-ready", RUN_TIMEOUT) is None:
            print(f"{attack}: the probe window did not report, run repeated")
            return None
        dashboard.pages["/go"] = "go"
        done = dashboard.wait("attack-done", RUN_TIMEOUT)
        if done is None:
            print(f"{attack}: the attack did not end within {RUN_TIMEOUT} s, run repeated")
            return None
        dashboard.pages["/done"] = "done"
        probe = dashboard.wait("probe", RUN_TIMEOUT)
        if probe is None or not probe.get("waits") or process.poll() is not None:
            print(f"{attack}: no waits (program status {process.poll()}), run repeated")
            return None
        return max(probe["waits"]), peak_resident_kib(process.pid) / 1024, done["tally"]
    finally:
        process.kill()
        process.wait()
        dashboard.close()
        foreign.close()


def refusals(runs):
    """The page API calls of `runs` and their refusal texts: (calls, {text: count})."""
    texts = {}
    for _, _, tally in runs:
        for text, count in tally["refusals"].items():
            texts[text] = texts.get(text, 0) + count
    return sum(tally["calls"] for _, _, tally in runs), texts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--attack", action="append", choices=ATTACKS,
                        help="only these attacks (with none, the reference, always)")
    args = parser.parse_args()
    attacks = ["none"] + [a for a in (args.attack or ATTACKS) if a != "none"]
    home = tempfile.mkdtemp(prefix="talvion-availability-bench-")
    results = {attack: [] for attack in attacks}
    for _ in range(args.runs):  # interleaved, so drift hits every attack alike
        for attack in attacks:
            for _ in range(3):
                result = one_run(args.program, home, attack)
                if result is not None:
                    results[attack].append(result)
                    break
    reference = statistics.median(w for w, _, _ in results["none"]) if results["none"] else 0
    print(f"{'attack':10} worst wait of the other window's calls, ms"
          f"{'':14} beyond none   UI peak MB")
    for attack, runs in results.items():
        if not runs:
            print(f"{attack:10} no result")
            continue
        waits = [w for w, _, _ in runs]
        beyond = statistics.median(waits) - reference
        peak = max(m for _, m, _ in runs)
        calls, refused = refusals(runs)
        note = f"   {sum(refused.values())} of {calls} calls refused" if calls else ""
        print(f"{attack:10} {spread(waits, width=6)}  {beyond:9.0f}   {peak:8.0f}{note}")
    print(f"goal: beyond none under {WAIT_GOAL_MS} ms, UI peak under {MEMORY_GOAL_MB} MB")
    for attack, runs in results.items():
        for text, count in sorted(refusals(runs)[1].items(), key=lambda item: -item[1]):
            print(f"{attack} refused {count} times: {text[:200]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
