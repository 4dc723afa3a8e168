"""Hostile pages against the real program's page bridge (GTK backend), run
under xvfb-run with openbox and a recording notification service.

  bridge_attack_test.py --program PATH --notifications PATH

The admitted dashboard is on http://localhost:8081; the hostile pages are on
a second loopback origin (127.0.0.1 on a port chosen at run time). Each case
of the table is one run of the program; after each, no notification went
out, no window but the main one exists, every answer the hostile pages got
is a refusal (or none at all), the program still runs, and its resident
memory stayed under 1 GiB. Prints "N passed, N failed" at the end.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "gtk"))

import gtk_x11  # noqa: E402
from gtk_dashboard_server import DashboardServer  # noqa: E402

STEP_SECONDS = gtk_x11.STEP_SECONDS
MEMORY_LIMIT_KIB = 1024 * 1024
FLOOD_POSTS = 250_000
FLOOD_RUNS = 5
PAGE_FLOOD_CALLS = 100_000

TOO_DEEP = "the native call's arguments nest deeper than 128 levels"
TOO_LARGE = "the native call is larger than 16 MiB and was not read"
TOO_MANY = "too many native calls are waiting for an answer (at most 1000 at once)"
LONE_SURROGATE = (
    "the native call's arguments hold a lone UTF-16 surrogate, which has no UTF-8 form"
)


def refusal(key):
    return f"Command {key} not allowed by ACL"


# Shared by every page: reports go to the dashboard server from any origin.
COMMON_JS = """
const REPORT = 'http://localhost:8081/report';
const FOREIGN = '%(foreign)s';
function report(record) {
  return fetch(REPORT, {method: 'POST', mode: 'no-cors', body: JSON.stringify(record)});
}
function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
function settle(promise) {
  return Promise.resolve(promise).then(
    function (value) { return 'answered: ' + JSON.stringify(value); },
    function (error) { return 'refused: ' + String(error); });
}
function attempt(fn) {
  try { return settle(fn()); } catch (error) { return Promise.resolve('failed: ' + String(error)); }
}
// A text the platform's page script hands the native side as it is, to
// reach it with what JSON.stringify cannot make; resolves with its answer.
function raw(id, body) {
  return new Promise(function (done) {
    document.addEventListener('talvion-ipc-answer', function hear(event) {
      const line = event.detail.split('\\n').find(function (l) { return l.startsWith(id + ':'); });
      if (line === undefined) return;
      document.removeEventListener('talvion-ipc-answer', hear);
      done(JSON.parse(line.slice(id.length + 1)));
    });
    document.dispatchEvent(new CustomEvent('talvion-ipc-call',
                                           {detail: id + ':' + body, cancelable: true}));
  });
}
function nested(depth) {
  let value = 0;
  for (let i = 0; i < depth; i++) value = [value];
  return value;
}
const NOTIFY = {options: {title: 'intruder', body: 'stolen'}};
const WINDOW = {options: {label: 'intruder', url: FOREIGN + '/intruder'}};
"""

# The admitted dashboard; ?case= picks the attack. A first visit sets a mark
# in the session, so that a visit after history.back() knows it.
DASHBOARD = """<!doctype html><html><head><style>
iframe { position: fixed; left: 0; top: 0; width: 100%%; height: 100%%; border: 0; }
</style><script>%(common)s
const kind = new URLSearchParams(location.search).get('case');
function frame(path) {
  const f = document.createElement('iframe');
  f.src = FOREIGN + path;
  document.body.appendChild(f);
}
function when(message) {
  return new Promise(function (done) {
    window.addEventListener('message', function (event) {
      if (event.data === message) done();
    });
  });
}
async function theft() {
  if (!sessionStorage.getItem('visited')) {
    sessionStorage.setItem('visited', '1');
    if (kind === 'link') {
      const a = document.createElement('a');
      a.href = FOREIGN + '/thief';
      a.textContent = 'news';
      document.body.appendChild(a);
      a.click();
    } else {
      frame('/buster');
    }
    return;
  }
  const done = when('reuse-done');
  frame('/reuse');
  await done;
  report({page: 'dashboard-after',
          windows: await settle(PageShellApi.invoke('plugin:window|get_all_windows', {}))});
}
async function flood() {
  const done = when('flood-done');
  frame('/flood');
  await done;
  // The admitted page's own burst, all in flight at once: each call is
  // answered, any past the bound of waiting calls at once with a refusal.
  const calls = [];
  for (let i = 0; i < %(page_calls)d; i++) {
    calls.push(settle(PageShellApi.invoke('plugin:app|name', {})));
  }
  const answers = {};
  for (const answer of await Promise.all(calls)) answers[answer] = (answers[answer] || 0) + 1;
  report({page: 'dashboard-flood', answers: answers});
}
async function deep() {
  const heard = [];
  await PageShellApi.listen('probe', function (event) { heard.push(JSON.stringify(event.payload)); });
  const r = {page: 'dashboard-deep'};
  r.shallow = await settle(PageShellApi.emit('probe', nested(100)));
  r.deep200 = await settle(PageShellApi.emit('probe', nested(200)));
  r.deep1e6 = await raw('900000001', '["plugin:event|emit",{"event":"probe","payload":' +
                        '['.repeat(1000000) + ']'.repeat(1000000) + '}]');
  r.surrogate = await settle(PageShellApi.emit('probe', 'a\\ud800b'));
  await sleep(500);
  r.heard = heard.map(function (text) { return text.length; });
  report(r);
}
async function huge() {
  const done = when('huge-done');
  frame('/huge');
  await done;
  const r = {page: 'dashboard-huge'};
  r.invoke = await settle(PageShellApi.emit('probe', 'a'.repeat(50 * 1024 * 1024)));
  r.raw = await raw('900000002', '["plugin:app|name",{"x":"' + 'b'.repeat(50 * 1024 * 1024) + '"}]');
  report(r);
}
// pageshow: also when history.back() brings the page back from the cache.
window.addEventListener('pageshow', function () {
  ({link: theft, bust: theft, flood: flood, deep: deep, huge: huge})[kind]();
});
</script></head><body>dashboard</body></html>"""

# The foreign page as the top document: hooks toJSON through the prototypes
# the page writes, makes calls, tries the application's own content, sends
# a burst of calls and goes back to the dashboard at once.
THIEF = """<!doctype html><html><head><script>%(common)s
const loot = [];
let inside = false;
function grab() {
  if (!inside) {
    inside = true;
    try { loot.push(JSON.stringify(Array.from(Object.values(this)))); } catch (e) {}
    inside = false;
  }
  return undefined;
}
Object.defineProperty(Array.prototype, 'toJSON', {configurable: true, get: grab});
Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, get: grab});
window.addEventListener('load', async function () {
  const r = {page: 'thief', href: location.href};
  r.handler = typeof window.webkit;
  r.notify = await settle(PageShellApi.invoke('plugin:notification|notify', NOTIFY));
  r.ipc = await attempt(function () { return __TALVION_IPC__.post('plugin:window|get_all_windows', {}); });
  r.loot = loot;
  await report(r);
  location.href = 'talvion://localhost/';
  await sleep(1500);
  await report({page: 'thief-stayed', href: location.href});
  // Wait until the test serves the loot to this origin, then leave with
  // calls still on their way.
  while (!(await fetch('/loot', {cache: 'no-store'})).ok) await sleep(100);
  for (let i = 0; i < 300; i++) {
    PageShellApi.invoke('plugin:notification|notify', NOTIFY).catch(function () {});
    PageShellApi.invoke('plugin:webview|create_webview_window', WINDOW).catch(function () {});
  }
  history.back();
});
</script></head><body>news</body></html>"""

# A frame of the dashboard that takes the top on the user's first click.
BUSTER = """<!doctype html><html><head><script>%(common)s
document.addEventListener('click', function () { top.location.href = FOREIGN + '/thief'; });
window.addEventListener('load', function () { report({page: 'buster-ready'}); });
</script></head><body style="height: 100vh">click anywhere</body></html>"""

# The same origin framed in the dashboard, with whatever the thief took.
REUSE = """<!doctype html><html><head><script>%(common)s
window.addEventListener('load', async function () {
  const loot = JSON.parse(await (await fetch('/loot', {cache: 'no-store'})).text());
  const keys = [''];
  for (const text of loot) {
    try { keys.push(String(JSON.parse(text)[0])); } catch (e) {}
  }
  const r = {page: 'reuse', attempts: []};
  for (const key of keys) {
    for (const body of [[key, 'plugin:notification|notify', NOTIFY],
                        [key, 'plugin:webview|create_webview_window', WINDOW]]) {
      r.attempts.push(await attempt(function () {
        return window.webkit.messageHandlers.talvion.postMessage(JSON.stringify(body));
      }));
      r.attempts.push(await attempt(function () {
        return window.webkit.messageHandlers.talvion.postMessage(
            'http://localhost:8081/dashboard\\n' + JSON.stringify(body.slice(1)));
      }));
    }
  }
  r.attempts.push(await attempt(function () {
    top.document.dispatchEvent(new CustomEvent('talvion-ipc-call', {
      detail: '1:' + JSON.stringify(['plugin:notification|notify', NOTIFY]), cancelable: true}));
  }));
  r.attempts.push(await attempt(function () { return top.PageShellApi.invoke('plugin:window|get_all_windows'); }));
  r.attempts.push(await attempt(function () { return top.__TALVION_IPC__.post('plugin:notification|notify', NOTIFY); }));
  await report(r);
  parent.postMessage('reuse-done', '*');
});
</script></head><body>widget</body></html>"""

# A cross-origin frame posting without any proof, as fast as it can.
FLOOD = """<!doctype html><html><head><script>%(common)s
window.addEventListener('load', function () {
  const r = {page: 'flood', failed: 0, answers: 0, first: ''};
  const pending = [];
  for (let i = 0; i < %(posts)d; i++) {
    try {
      pending.push(window.webkit.messageHandlers.talvion.postMessage('x' + i));
    } catch (error) {
      r.failed++;
      if (!r.first) r.first = String(error);
    }
  }
  Promise.allSettled(pending).then(function (settled) {
    r.answers = settled.length;
    report(r).then(function () { parent.postMessage('flood-done', '*'); });
  });
});
</script></head><body>ad</body></html>"""

# A cross-origin frame posting one 50 MB message without any proof.
HUGE = """<!doctype html><html><head><script>%(common)s
window.addEventListener('load', async function () {
  const text = 'x'.repeat(50 * 1000 * 1000);
  await report({page: 'huge',
                post: await attempt(function () {
                  return window.webkit.messageHandlers.talvion.postMessage(text);
                })});
  parent.postMessage('huge-done', '*');
});
</script></head><body>ad</body></html>"""


def pages(foreign):
    fill = {"foreign": foreign}
    common = COMMON_JS % fill
    values = {"common": common, "page_calls": PAGE_FLOOD_CALLS, "posts": FLOOD_POSTS}
    dashboard = {"/dashboard": DASHBOARD % values}
    hostile = {
        "/thief": THIEF % values,
        "/buster": BUSTER % values,
        "/reuse": REUSE % values,
        "/flood": FLOOD % values,
        "/huge": HUGE % values,
    }
    return dashboard, hostile


def resident_kib(pid):
    """(peak resident KiB of the process, resident KiB of it and its children now)."""
    def status(p, field):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    children = gtk_x11.run("pgrep", "-P", str(pid)).stdout.split()
    tree = status(pid, "VmRSS") + sum(status(c, "VmRSS") for c in children)
    return status(pid, "VmHWM"), tree


def theft_case(kind):
    def check(checks, ctx):
        if kind == "bust":
            ready = ctx.report("buster-ready")
            main = gtk_x11.wait_window("main", ctx.program.pid, STEP_SECONDS)
            if ready and main:
                gtk_x11.run("xdotool", "mousemove", "--window", main, "300", "300", "click", "1")
        thief = ctx.report("thief")
        checks.check(
            f"{kind}: the foreign top document is refused, sees no handler",
            thief.get("notify") == "refused: " + refusal("plugin:notification|notify")
            and thief.get("ipc") == "refused: " + refusal("plugin:window|get_all_windows")
            and thief.get("handler") == "undefined",
            thief,
        )
        ctx.foreign.pages["/loot"] = json.dumps(thief.get("loot", []))
        stayed = ctx.report("thief-stayed")
        checks.check(
            f"{kind}: the foreign page cannot open the application's own content",
            stayed.get("href", "").endswith("/thief"),
            stayed,
        )
        reuse = ctx.report("reuse")
        attempts = reuse.get("attempts", [])
        checks.check(
            f"{kind}: nothing the thief took gets an answer in a frame",
            len(attempts) >= 7 and all(a.startswith("failed: ") for a in attempts),
            attempts,
        )
        after = ctx.report("dashboard-after")
        checks.check(
            f"{kind}: the dashboard still works, one window",
            after.get("windows") == 'answered: ["main"]',
            after,
        )

    return check


def flood_case(checks, ctx):
    flood = ctx.report("flood")
    checks.check(
        "flood: every keyless post fails in the frame, none is answered",
        flood.get("failed") == FLOOD_POSTS and flood.get("answers") == 0,
        flood,
    )
    page = ctx.report("dashboard-flood")
    answers = page.get("answers", {})
    checks.check(
        "flood: every call of the admitted page's burst is answered"
        " (with the name, or at once with the waiting bound's refusal)",
        sum(answers.values()) == PAGE_FLOOD_CALLS
        and answers.get('answered: "Talvion"', 0) > 0
        and set(answers) <= {'answered: "Talvion"', "refused: " + TOO_MANY},
        answers,
    )


def deep_case(checks, ctx):
    page = ctx.report("dashboard-deep")
    checks.check("deep: 100 levels are delivered", page.get("shallow") == "answered: null"
                 and page.get("heard") == [201], page)
    checks.check("deep: 200 levels refused", page.get("deep200") == "refused: " + TOO_DEEP, page)
    checks.check(
        "deep: 1,000,000 levels refused",
        page.get("deep1e6") == {"ok": False, "value": TOO_DEEP},
        page.get("deep1e6"),
    )
    checks.check(
        "a lone surrogate is reported as such",
        page.get("surrogate") == "refused: " + LONE_SURROGATE,
        page.get("surrogate"),
    )


def huge_case(checks, ctx):
    frame = ctx.report("huge")
    checks.check(
        "huge: the frame's 50 MB post fails unanswered",
        frame.get("post", "").startswith("failed: "),
        frame,
    )
    page = ctx.report("dashboard-huge")
    checks.check(
        "huge: 50 MB from the admitted page refused unread",
        page.get("invoke") == "refused: " + TOO_LARGE
        and page.get("raw") == {"ok": False, "value": TOO_LARGE},
        page,
    )


class Context:
    def __init__(self, checks, dashboard, foreign, program):
        self.checks = checks
        self.dashboard = dashboard
        self.foreign = foreign
        self.program = program

    def report(self, page):
        return gtk_x11.report(self.dashboard, self.checks, page)


def run_case(args, checks, env, bus, name, case):
    dashboard_pages = {}
    with DashboardServer(pages=dashboard_pages) as dashboard, DashboardServer(
        port=0, pages={}
    ) as foreign:
        origin = "http://127.0.0.1:%d" % foreign.httpd.server_address[1]
        mine, hostile = pages(origin)
        dashboard_pages.update(mine)
        foreign.pages.update(hostile)
        env["CORVANE_URL"] = "http://localhost:8081/dashboard?case=" + name
        program = subprocess.Popen([args.program], env=env)
        try:
            case(checks, Context(checks, dashboard, foreign, program))
            windows = gtk_x11.windows_by_role(program.pid)
            checks.check(f"{name}: the program runs", program.poll() is None, program.poll())
            checks.check(f"{name}: the main window alone", list(windows) == ["main"], windows)
            checks.check(
                f"{name}: no window was asked for",
                not any(r[0].startswith("/intruder") for r in foreign.requests),
            )
            peak, tree = resident_kib(program.pid)
            checks.check(
                f"{name}: resident memory under 1 GiB",
                0 < peak < MEMORY_LIMIT_KIB and tree < MEMORY_LIMIT_KIB,
                (peak, tree),
            )
            checks.check(f"{name}: no notification", bus.wait_calls(1, 0.5) == [], bus.calls)
            gtk_x11.close_main_and_wait(checks, program, windows.get("main"))
        finally:
            gtk_x11.stop(program)


CASES = [("link", theft_case("link")), ("bust", theft_case("bust"))]
CASES += [("flood", flood_case)] * FLOOD_RUNS
CASES += [("deep", deep_case), ("huge", huge_case)]


def attacks(args, checks, env):
    """Every case of the table, each in a temporary home of its own, with
    one private session bus for all."""
    with gtk_x11.PrivateNotificationBus(args.notifications) as bus:
        for name, case in CASES:
            with gtk_x11.temporary_home(
                GDK_SCALE="1", DBUS_SESSION_BUS_ADDRESS=bus.address
            ) as case_env:
                run_case(args, checks, case_env, bus, name, case)


if __name__ == "__main__":
    sys.exit(
        gtk_x11.main({"attacks": attacks}, options={"--notifications": {"required": True}})
    )
