"""Hostile pages against the real program's page bridge (GTK backend), run
under xvfb-run with openbox and a recording notification service.

  bridge_attack_test.py --program PATH --notifications PATH [--case NAME ...]

The admitted dashboard is on http://localhost:8081; the hostile pages are on
a second loopback origin (127.0.0.1 on a port chosen at run time, also
reached as localhost on that port, the dashboard's site). The pages are the
files of pages/attack/. Each case
of the table is one run of the program; after each, no notification went
out, no window but the main one exists, every answer the hostile pages got
is a refusal (or none at all), the program still runs, and its resident
memory stayed under 1 GiB. Prints "N passed, N failed" at the end.
"""

import json
import os
import subprocess
import sys
import time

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
RELOADS = 20
LEAK_ROUNDS = 6
UI_MEMORY_LIMIT_KIB = 500 * 1024

TOO_DEEP = ("the native call nests deeper than 128 levels of arrays and objects (its own [key, "
            "arguments] array counts as one)")
TOO_LARGE = "the native call is larger than 16 MiB (16777216 bytes of UTF-8) and was not read"
TOO_MANY = "too many native calls are waiting for an answer (at most 1000 at once)"
LONE_SURROGATE = (
    "the native call's arguments hold a lone UTF-16 surrogate, which has no UTF-8 form"
)
NO_KEY = (
    "the native call does not begin with its command key (a JSON string of at most 512 "
    "UTF-16 code units) and was not read"
)
LONG_ADDRESS = "the page's address is longer than 32768 characters, so its native calls are not sent"


def refusal(key):
    return f"Command {key} not allowed by ACL"


PAGES = os.path.join(HERE, "pages", "attack")
# A page's reference to the shared script, which is served inline (with the
# run's settings in front), so that what a page's first script does stays
# in its first script.
COMMON_REFERENCE = '<script src="common.js"></script>\n<script>'


def page(name, config):
    with open(os.path.join(PAGES, name), encoding="utf-8") as f:
        text = f.read()
    if COMMON_REFERENCE not in text:
        return text
    with open(os.path.join(PAGES, "common.js"), encoding="utf-8") as f:
        common = f.read()
    settings = "globalThis.ATTACK_CONFIG = %s;\n" % json.dumps(config)
    return text.replace(COMMON_REFERENCE, "<script>\n" + settings + common)


def pages(foreign, same_site):
    config = {"foreign": foreign, "sameSite": same_site, "pageCalls": PAGE_FLOOD_CALLS,
              "posts": FLOOD_POSTS, "reloads": RELOADS, "leakRounds": LEAK_ROUNDS}
    dashboard = {"/dashboard": page("dashboard.html", config), "/away": page("away.html", config),
                 "/probe": page("probe.html", config),
                 # The same dashboard, served with Cross-Origin-Opener-Policy.
                 "/coop": page("dashboard.html", config),
                 "/long-go": "<script>location.href = %s;</script>" % json.dumps(foreign + "/long")}
    hostile = {path: page(path[1:] + ".html", config)
               for path in ("/thief", "/buster", "/reuse", "/flood", "/huge", "/away", "/stall",
                            "/catcher", "/long")}
    hostile["/members"] = "{" + ",".join('"%d":0' % i for i in range(1_300_000)) + "}"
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
    checks.check("deep: 100 levels are delivered, and nothing of the refused calls",
                 page.get("shallow") == "answered: null" and page.get("end") == "answered: null"
                 and page.get("many") == "answered: null"
                 and page.get("heard") == [201, 120001, 5], page)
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


WAITING_BYTES = ("too much of native calls is waiting for an answer (at most 64 Mi UTF-16 code units"
                 " of their text at once)")


def reload_case(checks, ctx):
    page = ctx.report("dashboard-reload")
    checks.check(
        f"reload: a listener made at document start hears its event on all {RELOADS} loads",
        page.get("loads") == RELOADS and page.get("missed") == 0,
        page,
    )


def back_case(kind):
    def check(checks, ctx):
        page = ctx.report("dashboard-back")
        checks.check(
            f"{kind}: the dashboard restored by Back still hears its events",
            page.get("persisted") is True and page.get("before") == "true"
            and page.get("after") is True,
            page,
        )

    return check


def percent_case(checks, ctx):
    answers = ctx.report("dashboard-percent").get("answers", {})
    expected = {"clean", "cleanHash", "cleanPush", "stray", "strayHash", "strayPush"}
    checks.check(
        "percent: hash changes and pushState to addresses with a stray % keep calls admitted",
        set(answers) == expected and all(a == 'answered: ["main"]' for a in answers.values()),
        answers,
    )


def reopen_case(checks, ctx):
    page = ctx.report("dashboard-reopen")
    checks.check(
        "reopen: calls after document.open() settle",
        page.get("name") == 'answered: "Talvion"' and page.get("windows") == 'answered: ["main"]',
        page,
    )


def stall_case(checks, ctx):
    ready = ctx.report("probe-ready")
    ctx.dashboard.pages["/go"] = "go"
    flood = ctx.report("stall")
    ctx.dashboard.pages["/stall-done"] = "done"
    probe = ctx.report("probe")
    answers = flood.get("answers", {})
    notify = "refused: " + refusal("plugin:notification|notify")
    checks.check(
        "stall: every message of the foreign page is refused with a clear text,"
        " those without a key in their head as such",
        sum(answers.values()) == 60 and answers.get(notify) == 24
        and answers.get("refused: " + NO_KEY) == 36,
        answers,
    )
    checks.check(
        "stall: another window's calls are answered throughout",
        ready is not None and probe.get("calls", 0) > 0
        and list(probe.get("answers", {})) == ["refused: " + refusal("plugin:app|name")],
        probe,
    )
    peak, _ = resident_kib(ctx.program.pid)
    checks.check("stall: the UI process stays under 500 MB resident",
                 0 < peak < UI_MEMORY_LIMIT_KIB, peak)
    close_focus(ctx)


def close_focus(ctx):
    """The focus window goes, so that the main window is left alone."""
    focus = gtk_x11.wait_window("focus", ctx.program.pid, STEP_SECONDS)
    if focus is not None:
        gtk_x11.close_as_user(focus)
        for _ in range(STEP_SECONDS * 5):
            if "focus" not in gtk_x11.windows_by_role(ctx.program.pid):
                break
            time.sleep(0.2)


def leak_case(checks, ctx):
    caught = [ctx.report(f"catcher-{round}") for round in range(LEAK_ROUNDS)]
    checks.check(
        f"leak: over {LEAK_ROUNDS} navigations, same-site and cross-site, the next page's"
        " callbacks hear nothing of the dashboard's events",
        all(c.get("caught") == 0 for c in caught)
        and {c.get("href", "").split(":")[1] for c in caught} == {"//localhost", "//127.0.0.1"},
        caught,
    )
    page = ctx.report("dashboard-leak")
    checks.check(
        "leak: the dashboard hears its own events after every return",
        page.get("heard") == [True] * (LEAK_ROUNDS + 1),
        page,
    )


def bound_case(checks, ctx):
    answers = ctx.report("dashboard-bound").get("answers", [])
    # The first four fit the page view's bound together. Each counts until it
    # is answered, and an answer may come before the web process has sent the
    # next round (a busy machine, a slow sender), so which later call finds
    # the bound full is the machine's timing; that some do, across the
    # document's runs of its start scripts, is the bound's.
    answered, bounded = 'answered: "Talvion"', "refused: " + WAITING_BYTES
    checks.check(
        "bound: with document.open() between rounds of four 16 MiB calls, the first four are"
        " answered, later ones are refused with the waiting bound's text, and none otherwise",
        len(answers) == 12 and answers[:4] == [answered] * 4 and bounded in answers[4:]
        and set(answers[4:]) <= {answered, bounded},
        answers,
    )


def reread_case(checks, ctx):
    page = ctx.report("dashboard-reread")
    checks.check(
        "reread: after a reload the new document's calls are answered",
        page.get("answers") == ['answered: "Talvion"'] * 2,
        page,
    )


def hide_case(checks, ctx):
    rounds = ctx.report("dashboard-hide").get("rounds", [])
    checks.check(
        "hide: a dashboard calling from its pagehide and visibilitychange handlers, back from"
        " the back/forward cache after same-site, cross-site and same-origin pages, works"
        " every time",
        len(rounds) == 6 and all(r == {"persisted": True, "works": True} for r in rounds),
        rounds,
    )


def save_case(checks, ctx):
    page = ctx.report("dashboard-save")
    calls = ctx.bus.wait_calls(1, STEP_SECONDS)
    checks.check(
        "save: a notification from the pagehide handler, before a same-origin page commits,"
        " reaches the service, and the page works back from the back/forward cache",
        page.get("persisted") is True and page.get("works") is True
        and [c.get("summary") for c in calls] == ["saved"],
        (page, calls),
    )
    # Those are this case's own: the run's check is for any other.
    with ctx.bus.changed:
        ctx.bus.calls.clear()


def report_case(page, text, holds):
    """A case whose page reports once; `holds` tells whether its record is right."""
    def check(checks, ctx):
        record = ctx.report(page)
        checks.check(text, holds(record), record)

    return check


def web_process(pid):
    """The program's web process (there is one with one page view), or None."""
    for child in gtk_x11.run("pgrep", "-P", str(pid)).stdout.split():
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                if b"WebKitWebProcess" in f.read():
                    return int(child)
        except OSError:
            pass
    return None


def crash_case(checks, ctx):
    ready = ctx.report("crash-ready")
    ctx.dashboard.pages["/crashed"] = "yes"
    process = web_process(ctx.program.pid)
    checks.check("crash: the dashboard works, its web process is found",
                 ready.get("works") is True and process is not None, (ready, process))
    if process is not None:
        os.kill(process, 9)
    page = ctx.report("dashboard-crash")
    checks.check("crash: with its web process killed, the dashboard is loaded again and works",
                 page.get("works") is True, page)


def long_case(checks, ctx):
    foreign = ctx.report("long")
    ctx.dashboard.pages["/long-done"] = "done"
    page = ctx.report("dashboard-long")
    checks.check(
        "long: every call of a foreign page with a 1 MB address is answered with the bound's text",
        foreign.get("answers") == {"refused: " + LONG_ADDRESS: 1000},
        foreign,
    )
    checks.check(
        "long: the dashboard's calls in the other window are answered meanwhile",
        page.get("calls", 0) > 0 and list(page.get("answers", {})) == ['answered: "Talvion"'],
        page,
    )
    close_focus(ctx)


class Context:
    def __init__(self, checks, dashboard, foreign, program, bus):
        self.checks = checks
        self.bus = bus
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
        port = foreign.httpd.server_address[1]
        mine, hostile = pages("http://127.0.0.1:%d" % port, "http://localhost:%d" % port)
        dashboard_pages.update(mine)
        dashboard.headers["/coop"] = [("Cross-Origin-Opener-Policy", "same-origin")]
        foreign.pages.update(hostile)
        env["CORVANE_URL"] = "http://localhost:8081/dashboard?case=" + name
        program = subprocess.Popen([args.program], env=env)
        try:
            case(checks, Context(checks, dashboard, foreign, program, bus))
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
CASES += [("reload", reload_case), ("back", back_case("back")), ("back-same", back_case("back-same"))]
CASES += [("percent", percent_case), ("reopen", reopen_case), ("stall", stall_case)]
CASES += [("leak", leak_case), ("bound", bound_case), ("reread", reread_case)]
CASES += [("hide", hide_case), ("save", save_case)]
# The run's own check (no notification) tells that no old document's notify
# from its pagehide ran.
CASES += [("coop", report_case(
    "dashboard-coop",
    "coop: going back and forth to a page with Cross-Origin-Opener-Policy, each new page works",
    lambda page: page.get("steps") == 7 and page.get("good") == 7))]
CASES += [("replace", report_case(
    "dashboard-replace",
    "replace: after pages that listen and leave at once, to and from a page with COOP, the last"
    " page works",
    lambda page: page.get("step") == 4 and page.get("works") is True))]
CASES += [("fake", report_case(
    "dashboard-fake", "fake: pagehide and pageshow the page dispatches itself change nothing",
    lambda page: page.get("hidden") is True and page.get("shown") is True))]
CASES += [("crash", crash_case), ("long", long_case)]


def attacks(args, checks, env):
    """Every case of the table, each in a temporary home of its own, with
    one private session bus for all."""
    with gtk_x11.PrivateNotificationBus(args.notifications) as bus:
        for name, case in CASES:
            if args.case and name not in args.case:
                continue
            with gtk_x11.temporary_home(
                GDK_SCALE="1", DBUS_SESSION_BUS_ADDRESS=bus.address
            ) as case_env:
                run_case(args, checks, case_env, bus, name, case)


if __name__ == "__main__":
    sys.exit(
        gtk_x11.main(
            {"attacks": attacks},
            options={
                "--notifications": {"required": True},
                "--case": {"action": "append", "help": "run only these cases (by name)"},
            },
        )
    )
