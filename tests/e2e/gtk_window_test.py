"""Window tests of the real program on the GTK backend, run under xvfb-run.

  gtk_window_test.py dashboard --program PATH [--scale N]
      The real program on the loopback dashboard (localhost:8081): the main
      window, the user agent of every request, the page scripts in the main
      frame only, a cross-origin frame that gets nothing from the native
      side, the focus window built from a worker thread sharing the main
      window's cookies, geometry in physical pixels, and the end of the
      process when the user closes the main window.
  gtk_window_test.py local --program PATH
      The probe program on the application's own content (custom scheme):
      the page is served and its native call is admitted.

Each step is bounded in time; the process is killed when a step fails.
Prints "N passed, N failed" at the end.
"""

import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "gtk"))

import gtk_x11  # noqa: E402
from gtk_dashboard_server import DashboardServer, SESSION_COOKIE  # noqa: E402

DESKTOP_USER_AGENT = gtk_x11.DESKTOP_USER_AGENT
STEP_SECONDS = gtk_x11.STEP_SECONDS


def dashboard(args, checks, env):
    scale = args.scale
    env["GDK_SCALE"] = str(scale)
    env["CORVANE_URL"] = "http://localhost:8081/dashboard"
    focus_position = None
    with DashboardServer() as server:
        program = subprocess.Popen([args.program], env=env)
        try:
            main = gtk_x11.report(server, checks, "dashboard")
            checks.check("main frame: user agent", main.get("ua") == DESKTOP_USER_AGENT, main.get("ua"))
            checks.check(
                "main frame: page scripts present",
                main.get("api") == "object" and main.get("os") == "object",
                main,
            )
            checks.check("main frame: native call admitted", main.get("windows") == ["main"], main)

            frame = gtk_x11.report(server, checks, "frame")
            checks.check(
                "frame: no page scripts",
                [frame.get(k) for k in ("api", "os", "internals", "ipc")] == ["undefined"] * 4,
                frame,
            )
            checks.check("frame: top frame's transport out of reach", frame.get("topIpc") == "blocked")
            # The message handler lives in the transport's own script world:
            # a frame's page code does not see it, and nothing it posts is read.
            forged = frame.get("forged") or []
            checks.check("frame: no message handler in sight", frame.get("handler") is False, frame)
            checks.check(
                "frame: every forged native call fails unanswered",
                len(forged) == 3 and all(f.startswith("failed: ") for f in forged),
                forged,
            )
            after = gtk_x11.report(server, checks, "after-frame")
            checks.check(
                "frame: its window request ran nothing",
                after.get("windows") == ["main"]
                and not any(r[0].startswith("/intruder") for r in server.requests),
                after,
            )

            second = gtk_x11.report(server, checks, "second")
            checks.check(
                "after navigation: user agent and page scripts",
                second.get("ua") == DESKTOP_USER_AGENT and second.get("os") == "object",
                second,
            )
            stayed = gtk_x11.report(server, checks, "stayed")
            checks.check(
                "the local content host is not fetched over http",
                stayed.get("href") == "http://localhost:8081/second"
                and not any(r[0] == "/plain" for r in server.requests),
                stayed,
            )

            focus = gtk_x11.report(server, checks, "focus")
            focus_request = [r for r in server.requests if r[0] == "/focus"]
            checks.check(
                "focus window: shares the main window's cookies",
                bool(focus_request) and focus_request[0][2] == SESSION_COOKIE,
                focus_request,
            )
            checks.check(
                "focus window: user agent, page API without the capability script",
                focus.get("ua") == DESKTOP_USER_AGENT
                and focus.get("api") == "object"
                and focus.get("os") == "undefined",
                focus,
            )
            agents = {r[1] for r in server.requests}
            checks.check("every request carries the desktop user agent", agents == {DESKTOP_USER_AGENT}, agents)

            windows = {}
            gtk_x11.wait_window("focus", program.pid, STEP_SECONDS)
            windows = gtk_x11.windows_by_role(program.pid)
            if "main" in windows:
                width, height, title = gtk_x11.window_geometry(windows["main"])
                checks.check("main window: title", title == "Talvion", title)
                checks.check(
                    "main window: 1280 x 800 logical",
                    (width, height) == (1280 * scale, 800 * scale),
                    (width, height),
                )
                gtk_x11.run("xdotool", "windowsize", "--sync", windows["main"], "50", "50")
                width, height, _ = gtk_x11.window_geometry(windows["main"])
                checks.check(
                    "main window: not smaller than 180 x 260 logical",
                    (width, height) == (180 * scale, 260 * scale),
                    (width, height),
                )
                smallest = {"width": 180 * scale, "height": 260 * scale}
                resized = server.wait_match(
                    lambda r: r.get("page") == "resized" and r.get("payload") == smallest,
                    STEP_SECONDS,
                )
                checks.check(
                    "the page hears the resize, in physical pixels",
                    resized is not None,
                    [r for r in server.reports if r.get("page") == "resized"],
                )
            if checks.check("focus window: on screen", "focus" in windows, windows):
                width, height, _ = gtk_x11.window_geometry(windows["focus"])
                checks.check(
                    "focus window: the size the page asked for",
                    (width, height) == (400 * scale, 500 * scale),
                    (width, height),
                )
                focus_position = gtk_x11.outer_position(windows["focus"])
            gtk_x11.close_main_and_wait(checks, program, windows.get("main"))
        finally:
            gtk_x11.stop(program)

    # The window-state file holds what the platform read of the focus window,
    # in physical pixels.
    files = glob.glob(os.path.join(env["XDG_CONFIG_HOME"], "*", ".window-state.json"))
    record = {}
    if checks.check("the window state is saved", len(files) == 1, files):
        with open(files[0]) as f:
            record = json.load(f).get("focus", {})
    checks.check(
        "focus window geometry (size, outer position) read back in physical pixels",
        (record.get("width"), record.get("height")) == (400 * scale, 500 * scale)
        # GTK 3 measures in logical pixels: at scale 2 an odd frame edge is
        # off by one physical pixel.
        and focus_position is not None
        and abs(record.get("x", -9) - focus_position[0]) < scale
        and abs(record.get("y", -9) - focus_position[1]) < scale,
        (record, focus_position),
    )


def local(args, checks, env):
    with DashboardServer() as server:
        program = subprocess.Popen([args.program, "talvion://localhost/some/route"], env=env)
        try:
            page = gtk_x11.report(server, checks, "local")
            checks.check(
                "local content: the embedded page is served",
                page.get("href") == "talvion://localhost/some/route" and page.get("title") == "Talvion",
                page,
            )
            checks.check("local content: native call admitted", page.get("windows") == ["main"], page)
            gtk_x11.wait_window("main", program.pid, STEP_SECONDS)
            gtk_x11.close_main_and_wait(checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
        finally:
            gtk_x11.stop(program)


CASES = {"dashboard": dashboard, "local": local}


if __name__ == "__main__":
    sys.exit(gtk_x11.main(CASES, options={"--scale": {"type": int, "default": 1}}))
