"""Window tests of the capability bridge in the real program (GTK backend),
run under xvfb-run with openbox as the window manager.

  bridge_window_test.py capabilities --program PATH --notifications PATH --identifier ID
      The dashboard on http://localhost:8081 uses every capability of
      __corvane_os__: the event channel, screen-capture protection, a
      notification that must reach the notification service on a private
      session bus with its title and body, and the focus window, which loads
      with the desktop user agent and the main window's cookie. The main
      window then moves to http://127.0.0.1:8081, an origin the access
      rules do not admit, where every capability is refused.
  bridge_window_test.py window-state --program PATH --identifier ID
      Two runs on the same folders: the first opens the focus window,
      resizes and moves it as a user would, and closes the main window; the
      saved record holds the focus window's last geometry, and the second
      run opens the focus window with that geometry, not the requested one.
      Then a record with maximized: true is restored in two more runs: the
      focus window opens at its prev_x/prev_y each time, and the restore's
      own move is not recorded, so prev_x/prev_y stay as they were. A record
      below the minimum size (which the window manager never shows exactly)
      is restored, and a move and a close right after it (within the
      restore's hold limit of its request) are recorded. Then
      SIGTERM and SIGINT with the focus window open: the process ends with 0
      and the file holds the focus window's last position. A move made as
      soon as the focus window stands at its restored place is kept.
  bridge_window_test.py notifications --program PATH --notifications PATH --identifier ID
      The recording notification service takes its name only seconds after
      the shell has started: the page's notifications of its first seconds,
      one at a time, and then a burst of 200 sent at once all arrive.
  bridge_window_test.py ending --program PATH --notifications PATH --identifier ID
      The ends of a run: SIGTERM, SIGHUP and SIGINT as soon as the process
      watches them end it with 0; a notification service that stops answering
      still gets every notification accepted before the main window closed
      or SIGTERM came; the X server killed with the focus window moved: the
      state file holds the move, one line says the display was lost, and the
      status is not 0. The session bus killed after a notification: the
      program runs on with its windows, and the next notifications reach a
      bus started again. A bus stopped before the start: SIGTERM and then a
      killed X server still end the program within the end watch's bound,
      with 0 and 1. A window manager that maximizes the restored focus
      window, then a killed X server: the record keeps the restored size.

Every wait is bounded; the program and the helpers are killed when a step
fails. Prints "N passed, N failed" at the end.
"""

import contextlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "bridge"))

import gtk_x11  # noqa: E402
from bridge_dashboard_server import (  # noqa: E402
    BURST_NOTIFICATIONS,
    EARLY_NOTIFICATIONS,
    HELD_NOTIFICATIONS,
    NOTIFY_BODY,
    NOTIFY_TITLE,
    SESSION_COOKIE,
    BridgeDashboardServer,
)

DESKTOP_USER_AGENT = gtk_x11.DESKTOP_USER_AGENT
STEP_SECONDS = gtk_x11.STEP_SECONDS
STATE_FILE = ".window-state.json"


def refusal(key):
    return {"refused": f"Command {key} not allowed by ACL"}


def capabilities(args, checks, env):
    env["CORVANE_URL"] = "http://localhost:8081/dashboard"
    with gtk_x11.PrivateNotificationBus(args.notifications) as bus, BridgeDashboardServer() as server:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        program = subprocess.Popen([args.program], env=env)
        try:
            main = gtk_x11.report(server, checks, "dashboard")
            checks.check(
                "dashboard: the capability table",
                main.get("os") == "object"
                and main.get("capabilities")
                == {"screen_capture_protection": True, "notify": True, "open_window": True},
                main,
            )
            checks.check(
                "dashboard: onEvent returns nothing and relays corvane-event",
                main.get("onEvent") == "undefined"
                and main.get("events") == [["probe", {"n": 1}]],
                main.get("events"),
            )
            checks.check(
                "dashboard: screen-capture protection answers null",
                main.get("protection") == {"ok": None},
                main.get("protection"),
            )
            checks.check(
                "dashboard: notify asks for permission once and resolves with no value",
                main.get("notify") == {"ok": "undefined"}
                and (main.get("permissionBefore"), main.get("permissionAfter"))
                == ("denied", "granted"),
                main,
            )
            checks.check(
                "dashboard: open_window gives the focus window, a second one raises it",
                main.get("open") == {"ok": "window focus"}
                and main.get("openAgain") == {"ok": None},
                main,
            )

            calls = bus.wait_calls(1, STEP_SECONDS)
            checks.check(
                "the notification reaches the service with its title and body",
                [(c["summary"], c["body"]) for c in calls[:1]] == [(NOTIFY_TITLE, NOTIFY_BODY)],
                calls,
            )
            checks.check(
                "the notification comes from the product, its desktop entry and icon the identifier",
                calls[:1]
                and (calls[0]["app_name"], calls[0]["desktop_entry"], calls[0]["app_icon"])
                == ("Talvion", args.identifier, args.identifier),
                calls,
            )

            focus = gtk_x11.report(server, checks, "focus")
            focus_requests = [r for r in server.requests if r["path"] == "/focus"]
            checks.check(
                "focus window: the page on the dashboard's origin, with the main window's cookie",
                len(focus_requests) == 1
                and focus_requests[0]["host"] == "localhost:8081"
                and focus_requests[0]["cookie"] == SESSION_COOKIE,
                focus_requests,
            )
            checks.check(
                "focus window: the desktop user agent, no capability script",
                focus_requests[:1]
                and focus_requests[0]["ua"] == DESKTOP_USER_AGENT
                and focus.get("ua") == DESKTOP_USER_AGENT
                and focus.get("os") == "undefined"
                and focus.get("cookie") == SESSION_COOKIE,
                focus,
            )
            checks.check(
                "focus window: its notification is refused",
                focus.get("notify") == refusal("plugin:notification|notify"),
                focus.get("notify"),
            )
            checks.check(
                "the second open_window loaded nothing",
                not any(r["path"] == "/other" for r in server.requests),
                server.requests,
            )

            foreign = gtk_x11.report(server, checks, "foreign")
            checks.check(
                "foreign origin: the script is there with its capability table",
                foreign.get("href") == "http://127.0.0.1:8081/foreign"
                and foreign.get("os") == "object"
                and foreign.get("capabilities")
                == {"screen_capture_protection": True, "notify": True, "open_window": True},
                foreign,
            )
            refused = {
                "protection": refusal("plugin:window|set_content_protected"),
                "open": refusal("plugin:window|get_all_windows"),
                "notify": refusal("plugin:notification|request_permission"),
                "listen": refusal("plugin:event|listen"),
            }
            for name, expected in refused.items():
                checks.check(
                    f"foreign origin: {name} refused by the access rules",
                    foreign.get(name) == expected,
                    foreign.get(name),
                )
            checks.check(
                "foreign origin: onEvent fails unseen",
                foreign.get("onEvent") == "undefined",
                foreign,
            )
            checks.check(
                "foreign origin: no window asked for",
                not any(r["path"] == "/intruder" for r in server.requests),
            )

            windows = gtk_x11.windows_by_role(program.pid)
            if checks.check("focus window: on screen", "focus" in windows, windows):
                width, height, title = gtk_x11.window_geometry(windows["focus"])
                checks.check(
                    "focus window: the width asked for, the default height, its title",
                    (width, height, title) == (400, 640, "Talvion"),
                    (width, height, title),
                )
                state = gtk_x11.run("xprop", "-id", windows["focus"], "_NET_WM_STATE").stdout
                checks.check("focus window: always on top", "_NET_WM_STATE_ABOVE" in state, state)
            # The class by which a desktop finds the windows' desktop entry.
            classes = {
                role: gtk_x11.run("xprop", "-id", window, "WM_CLASS").stdout.strip()
                for role, window in windows.items()
            }
            checks.check(
                "the windows' class is the identifier, the entry's StartupWMClass",
                set(classes) == {"main", "focus"}
                and all(c.endswith(f'= "{args.identifier}", "{args.identifier}"')
                        for c in classes.values()),
                classes,
            )
            gtk_x11.close_main_and_wait(checks, program, windows.get("main"))
        finally:
            gtk_x11.stop(program)
        # Only the admitted dashboard's notification went out.
        calls = bus.wait_calls(2, 1)
        checks.check("one notification in all", len(calls) == 1, calls)


def notifications(args, checks, env):
    env["CORVANE_URL"] = "http://localhost:8081/burst"
    expected = EARLY_NOTIFICATIONS + BURST_NOTIFICATIONS
    with gtk_x11.PrivateNotificationBus(
        args.notifications, delay_ms=4000
    ) as bus, BridgeDashboardServer() as server:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        program = subprocess.Popen([args.program], env=env)
        try:
            early = bus.wait_calls(EARLY_NOTIFICATIONS, STEP_SECONDS)
            checks.check(
                "the first seconds' notifications all arrive, in order, once the service is there",
                [c["summary"] for c in early] == [f"early {i}" for i in range(EARLY_NOTIFICATIONS)],
                early,
            )
            # Now to a service that answers.
            server.pages = dict(server.pages, **{"/burst-go": "go"})
            gtk_x11.report(server, checks, "burst")
            calls = bus.wait_calls(expected, STEP_SECONDS)
            summaries = [c["summary"] for c in calls]
            burst = [s for s in summaries if s.startswith("burst ")]
            checks.check(
                f"a burst of {BURST_NOTIFICATIONS} delivers {BURST_NOTIFICATIONS}",
                sorted(burst) == sorted(f"burst {i}" for i in range(BURST_NOTIFICATIONS)),
                len(burst),
            )
            gtk_x11.close_main_and_wait(checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
        finally:
            gtk_x11.stop(program)


def ended_status(program):
    """The program's exit status once it has ended, or "still running"."""
    try:
        return program.wait(STEP_SECONDS)
    except subprocess.TimeoutExpired:
        return "still running"


def proc_status(pid):
    """{field: value} of /proc/<pid>/status, or {} once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
    except OSError:
        return {}


def signal_set(mask):
    """The signal numbers of a /proc signal mask (hexadecimal)."""
    bits = int(mask, 16)
    return {n for n in range(1, 65) if bits & (1 << (n - 1))}


def signalfd_masks(pid):
    """The signal masks of the process's signal descriptors (signalfd)."""
    masks = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fdinfo"):
            with contextlib.suppress(OSError), open(f"/proc/{pid}/fdinfo/{fd}") as f:
                masks += [line.split()[1] for line in f if line.startswith("sigmask:")]
    except OSError:
        pass
    return masks


def signal_watched(pid, number):
    """Whether the process watches `number`: it catches it (a handler) or a
    signal descriptor of its own reads it. A blocked signal alone is no sign:
    the C library blocks every signal for a moment while it starts a thread."""
    masks = [proc_status(pid).get("SigCgt", "0")] + signalfd_masks(pid)
    return any(number in signal_set(mask) for mask in masks)


def hold_still(program):
    """Stops `program` and waits until it is stopped; False once it is gone."""
    program.send_signal(signal.SIGSTOP)
    deadline = time.monotonic() + STEP_SECONDS
    while time.monotonic() < deadline:
        state = proc_status(program.pid).get("State", "")
        if not state or program.poll() is not None:
            return False
        if state.startswith("T"):
            return True
        time.sleep(0.001)
    return False


def early_signals(args, checks, env):
    """A signal in the first moments of start-up, as soon as the process
    watches it, ends the process with 0. The test samples the starting
    process, held still at each sample: once the watch is there (a handler
    catches the signal, or a signal descriptor reads it), it sends the
    signal. At no
    sample before that may the process have a window: the watch comes before
    the display is opened (GDK's first window, its client leader, comes then).
    A sample may come late on a busy machine; what the samples show holds
    whenever they come."""
    env = dict(env, CORVANE_URL="http://localhost:8081/state")
    for name in ("SIGTERM", "SIGHUP", "SIGINT"):
        number = getattr(signal, name)
        program = subprocess.Popen([args.program], env=env)
        try:
            watched = False
            early_windows = []
            deadline = time.monotonic() + STEP_SECONDS
            while time.monotonic() < deadline and hold_still(program):
                watched = signal_watched(program.pid, number)
                if watched:
                    break
                windows = gtk_x11.run("xdotool", "search", "--pid", str(program.pid)).stdout.split()
                early_windows = early_windows or windows
                program.send_signal(signal.SIGCONT)
                time.sleep(0.002)
            checks.check(f"{name}: no window before the process watches the signal",
                         early_windows == [], early_windows)
            if not checks.check(f"{name}: the process watches the signal early in start-up",
                                watched, proc_status(program.pid)):
                continue
            program.send_signal(number)
            program.send_signal(signal.SIGCONT)
            status = ended_status(program)
            checks.check(f"{name} early in start-up: the process ends with status 0",
                         status == 0, status)
        finally:
            gtk_x11.stop(program)


def flush_at_exit(args, checks, env):
    """A service that stops answering once it has shown one notification;
    30 more, then the program ends (the main window closed, SIGTERM): the
    service reads all 30 once it goes on."""
    env = dict(env, CORVANE_URL="http://localhost:8081/ending")
    expected = ["warm"] + [f"held {i}" for i in range(HELD_NOTIFICATIONS)]
    for way in ("closing the main window", "SIGTERM"):
        with gtk_x11.PrivateNotificationBus(
            args.notifications
        ) as bus, BridgeDashboardServer() as server:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            program = subprocess.Popen([args.program], env=env)
            stopped = False
            try:
                gtk_x11.report(server, checks, "ending")
                bus.wait_calls(1, STEP_SECONDS)
                os.kill(bus.service.pid, signal.SIGSTOP)
                stopped = True
                server.pages = dict(server.pages, **{"/notify-go": "go"})
                notified = gtk_x11.report(server, checks, "notified")
                checks.check(
                    f"{way}: each of the {HELD_NOTIFICATIONS} notifications was accepted",
                    notified.get("answers") == [{"ok": None}] * HELD_NOTIFICATIONS,
                    notified,
                )
                if way == "SIGTERM":
                    program.send_signal(signal.SIGTERM)
                    status = ended_status(program)
                    checks.check(f"{way}: the process ends with status 0", status == 0, status)
                else:
                    gtk_x11.close_main_and_wait(
                        checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
            finally:
                gtk_x11.stop(program)
                if stopped:
                    os.kill(bus.service.pid, signal.SIGCONT)
            # The page sends the 30 at once: their order is not fixed.
            summaries = [c["summary"] for c in bus.wait_calls(len(expected), STEP_SECONDS)]
            checks.check(
                f"{way}: every notification reaches the service once it reads again",
                summaries[:1] == ["warm"] and sorted(summaries) == sorted(expected),
                summaries,
            )


@contextlib.contextmanager
def own_display(wm_config=None):
    """An X server of this test's own (which the test kills) with openbox on
    it (with the rc.xml `wm_config`); DISPLAY names it inside the block.
    Gives the server's process."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = gtk_x11.read_line(numbers, STEP_SECONDS)
    outer = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = f":{number}"
    wm = None
    try:
        wm = gtk_x11.start_window_manager(config=wm_config)
        yield server
    finally:
        for process in (wm, server):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        os.environ["DISPLAY"] = outer if outer is not None else ""


def display_lost(args, checks, env):
    """The X server dies with the focus window open and moved: the program
    saves the moved geometry, says so on one line and ends with a non-zero
    status."""
    path = os.path.join(env["XDG_CONFIG_HOME"], args.identifier, STATE_FILE)
    if os.path.exists(path):
        os.remove(path)
    position = (430, 260)
    with own_display() as x_server, BridgeDashboardServer() as server, \
            tempfile.TemporaryFile("w+") as errors:
        run_env = dict(env, CORVANE_URL="http://localhost:8081/ending",
                       DISPLAY=os.environ["DISPLAY"])
        run_env.pop("WAYLAND_DISPLAY", None)
        program = subprocess.Popen([args.program], env=run_env, stderr=errors)
        try:
            gtk_x11.report(server, checks, "ending")
            focus = gtk_x11.wait_window("focus", program.pid, STEP_SECONDS)
            if checks.check("display lost: the focus window is on screen", focus is not None):
                gtk_x11.run("xdotool", "windowmove", "--sync", focus, *map(str, position))
                # The page hears the move once the shell has taken it in.
                moved = server.wait_match(
                    lambda r: r.get("page") == "moved" and (r.get("x"), r.get("y")) == position,
                    STEP_SECONDS)
                checks.check("display lost: the shell saw the move", moved is not None,
                             server.reports)
            x_server.kill()
            x_server.wait()
            status = ended_status(program)
            checks.check("display lost: the process ends with a non-zero status",
                         isinstance(status, int) and status > 0, status)
        finally:
            gtk_x11.stop(program)
        errors.seek(0)
        lost = [line for line in errors.read().splitlines() if "display was lost" in line]
        checks.check("display lost: one line says so",
                     lost == [f"the connection to the display was lost ({os.environ['DISPLAY']})"],
                     lost)
    saved = saved_focus(env, args) if os.path.exists(path) else {}
    checks.check(
        "display lost: the record holds the moved window",
        (saved.get("x"), saved.get("y")) == position,
        saved,
    )


def bus_gone(args, checks, env):
    """The session bus dies after a notification: the program runs on with
    its windows open, and the next notifications reach the service on a bus
    started again at the same address."""
    env = dict(env, CORVANE_URL="http://localhost:8081/ending")
    expected = [f"held {i}" for i in range(HELD_NOTIFICATIONS)]
    with tempfile.TemporaryDirectory() as folder, BridgeDashboardServer() as server:
        socket = os.path.join(folder, "bus")
        program = None
        try:
            with gtk_x11.PrivateNotificationBus(args.notifications, socket=socket) as bus:
                env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
                program = subprocess.Popen([args.program], env=env)
                gtk_x11.report(server, checks, "ending")
                checks.check("bus gone: the first notification arrives",
                             [c["summary"] for c in bus.wait_calls(1, STEP_SECONDS)] == ["warm"])
                bus.daemon.kill()
                bus.daemon.wait()
            # The bus's end ended the program at once, where it did.
            time.sleep(3)
            checks.check("bus gone: the program runs on", program.poll() is None,
                         program.returncode)
            windows = gtk_x11.windows_by_role(program.pid)
            checks.check("bus gone: its windows stay open", set(windows) == {"main", "focus"},
                         windows)
            if os.path.exists(socket):
                os.remove(socket)
            with gtk_x11.PrivateNotificationBus(args.notifications, socket=socket) as bus:
                server.pages = dict(server.pages, **{"/notify-go": "go"})
                notified = gtk_x11.report(server, checks, "notified")
                checks.check("bus gone: the next notifications are accepted",
                             notified.get("answers") == [{"ok": None}] * HELD_NOTIFICATIONS,
                             notified)
                summaries = [c["summary"] for c in bus.wait_calls(len(expected), STEP_SECONDS)]
                checks.check("bus gone: they reach the service on the new bus",
                             sorted(summaries) == sorted(expected), summaries)
                gtk_x11.close_main_and_wait(
                    checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
        finally:
            if program is not None:
                gtk_x11.stop(program)


# The end watch's bound on the exit steps (END_REQUEST_BOUND_MS).
END_BOUND_SECONDS = 5
END_BOUND_LINE = "ending without the exit steps, which did not finish within 5 s: "


def frozen_bus(args, checks, env):
    """A session bus that is stopped before the program starts holds its
    start-up in GTK's and WebKit's bus calls; SIGTERM, and then the X
    server's end, still end it within the bound, with the status each would
    have had and one line that says the exit steps were left out."""
    env = dict(env, CORVANE_URL="http://localhost:8081/ending")
    for way, status_expected, cause in (
        ("SIGTERM", 0, "SIGTERM"),
        ("the X server killed", 1, "the connection to the display was lost"),
    ):
        with gtk_x11.PrivateNotificationBus(args.notifications) as bus, \
                own_display() as x_server, tempfile.TemporaryFile("w+") as errors:
            run_env = dict(env, DBUS_SESSION_BUS_ADDRESS=bus.address,
                           DISPLAY=os.environ["DISPLAY"])
            run_env.pop("WAYLAND_DISPLAY", None)
            os.kill(bus.daemon.pid, signal.SIGSTOP)
            program = subprocess.Popen([args.program], env=run_env, stderr=errors)
            try:
                deadline = time.monotonic() + STEP_SECONDS
                while not signal_watched(program.pid, signal.SIGTERM) and program.poll() is None:
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                # Into the start-up, where the bus holds it.
                time.sleep(2)
                checks.check(f"frozen bus, {way}: the program is still starting",
                             program.poll() is None, program.returncode)
                if way == "SIGTERM":
                    program.send_signal(signal.SIGTERM)
                else:
                    x_server.kill()
                    x_server.wait()
                status = ended_status(program)
                checks.check(f"frozen bus, {way}: the process ends with status {status_expected}",
                             status == status_expected, status)
            finally:
                gtk_x11.stop(program)
                os.kill(bus.daemon.pid, signal.SIGCONT)
            errors.seek(0)
            lines = [line for line in errors.read().splitlines() if line.startswith(END_BOUND_LINE)]
            checks.check(f"frozen bus, {way}: one line says the exit steps were left out",
                         len(lines) == 1 and lines[0][len(END_BOUND_LINE):].startswith(cause),
                         lines)


# An openbox that maximizes the focus window whatever it asks for, as a
# tiling window manager does.
MAXIMIZING_WM = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application role="focus"><maximized>yes</maximized></application>
  </applications>
</openbox_config>
"""


def imposed_size_display_lost(args, checks, env):
    """The window manager maximizes the focus window as its saved geometry
    is restored; the X server then dies: the record keeps the restored size
    and position, as closing the main window would."""
    write_focus_record(env, args, 640, 500, 300, 200)
    with tempfile.TemporaryDirectory() as folder:
        config = os.path.join(folder, "rc.xml")
        with open(config, "w") as f:
            f.write(MAXIMIZING_WM)
        with own_display(config) as x_server, BridgeDashboardServer() as server:
            run_env = dict(env, CORVANE_URL="http://localhost:8081/state",
                           DISPLAY=os.environ["DISPLAY"])
            run_env.pop("WAYLAND_DISPLAY", None)
            program = subprocess.Popen([args.program], env=run_env, stderr=subprocess.DEVNULL)
            try:
                gtk_x11.report(server, checks, "state")
                focus = gtk_x11.wait_window("focus", program.pid, STEP_SECONDS)
                deadline = time.monotonic() + STEP_SECONDS
                maximized = False
                while focus is not None and not maximized and time.monotonic() < deadline:
                    state = gtk_x11.run("xprop", "-id", focus, "_NET_WM_STATE").stdout
                    maximized = "_NET_WM_STATE_MAXIMIZED_VERT" in state
                    time.sleep(0.2)
                checks.check("imposed size: the window manager maximized the focus window",
                             maximized)
                # The restore is over by then.
                time.sleep(RESTORE_HOLD_SECONDS)
                x_server.kill()
                x_server.wait()
                status = ended_status(program)
                checks.check("imposed size: the process ends with status 1", status == 1, status)
            finally:
                gtk_x11.stop(program)
    saved = saved_focus(env, args)
    checks.check(
        "imposed size: the record keeps the restored size and position",
        [saved.get(k) for k in ("width", "height", "x", "y")] == [640, 500, 300, 200],
        saved,
    )


def ending(args, checks, env):
    early_signals(args, checks, env)
    flush_at_exit(args, checks, env)
    display_lost(args, checks, env)
    bus_gone(args, checks, env)
    frozen_bus(args, checks, env)
    imposed_size_display_lost(args, checks, env)


def state_run(args, checks, env, server, query=""):
    """One run of the state page; returns the process and the focus window's X id."""
    env["CORVANE_URL"] = "http://localhost:8081/state" + query
    program = subprocess.Popen([args.program], env=env)
    page = gtk_x11.report(server, checks, "state")
    checks.check(
        "state page: open_window asked for the focus window",
        page.get("open") == {"ok": "window focus"},
        page,
    )
    focus = gtk_x11.wait_window("focus", program.pid, STEP_SECONDS)
    checks.check("focus window: on screen", focus is not None)
    return program, focus


def wait_new_window(role, pid, old_id, timeout):
    """The X id of a window with `role` other than `old_id`, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = gtk_x11.windows_by_role(pid).get(role)
        if found is not None and found != old_id:
            return found
        time.sleep(0.2)
    return None


def settle_geometry(window_id, expected, timeout=10):
    """Waits until the window shows `expected` (width, height, x, y) or the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        width, height, _ = gtk_x11.window_geometry(window_id)
        seen = (width, height) + gtk_x11.outer_position(window_id)
        if seen == expected or time.monotonic() > deadline:
            return seen
        time.sleep(0.2)


# The restore of a saved geometry takes the window's configure events as its
# own until the window shows what was asked for or, where the window manager
# chose another geometry, until it has been quiet for a spell (150 ms) or, at
# the latest, 2 s after the request. Where a test has no geometry to wait
# for, it waits the hold out before acting.
RESTORE_HOLD_SECONDS = 2.5


def window_state(args, checks, env):
    path = os.path.join(env["XDG_CONFIG_HOME"], args.identifier, STATE_FILE)
    saved_size = (520, 430)
    saved_position = (300, 200)
    with BridgeDashboardServer() as server:
        # First run: the user resizes and moves the focus window, then closes
        # the main window.
        program, focus = state_run(args, checks, env, server)
        try:
            if focus is not None:
                gtk_x11.run("xdotool", "windowsize", "--sync", focus, *map(str, saved_size))
                gtk_x11.run("xdotool", "windowmove", "--sync", focus, *map(str, saved_position))
                seen = settle_geometry(focus, saved_size + saved_position)
                checks.check(
                    "first run: the focus window resized and moved",
                    seen == saved_size + saved_position,
                    seen,
                )
            gtk_x11.close_main_and_wait(checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
        finally:
            gtk_x11.stop(program)

        record = {}
        if checks.check("the window-state file is written", os.path.isfile(path), path):
            with open(path) as f:
                saved = json.load(f)
            record = saved.get("focus", {})
            checks.check("the file holds the focus window only", list(saved) == ["focus"], saved)
        checks.check(
            "the focus record holds the last size and position",
            (record.get("width"), record.get("height"), record.get("x"), record.get("y"))
            == saved_size + saved_position
            and [record.get(k) for k in ("maximized", "visible", "decorated", "fullscreen")]
            == [False, True, True, False],
            record,
        )

        # Second run: the page asks for 400 x 500 again; the saved geometry wins.
        # Then the user changes the focus window and closes it on its own; the
        # page opens it again, in the same run, with the geometry just left.
        server.reports.clear()
        program, focus = state_run(args, checks, env, server, "?reopen")
        later_size, later_position = (600, 450), (350, 250)
        try:
            if focus is not None:
                seen = settle_geometry(focus, saved_size + saved_position)
                checks.check(
                    "second run: the focus window opens with the saved size",
                    seen[:2] == saved_size,
                    seen,
                )
                checks.check(
                    "second run: the focus window opens at the saved position",
                    seen[2:] == saved_position,
                    seen,
                )
                time.sleep(RESTORE_HOLD_SECONDS)
                gtk_x11.run("xdotool", "windowsize", "--sync", focus, *map(str, later_size))
                gtk_x11.run("xdotool", "windowmove", "--sync", focus, *map(str, later_position))
                settle_geometry(focus, later_size + later_position)
                gtk_x11.close_as_user(focus)
                reopened = gtk_x11.report(server, checks, "reopened")
                checks.check(
                    "the page opens the focus window again after the user closed it",
                    reopened.get("open") == {"ok": "window focus"},
                    reopened,
                )
                again = wait_new_window("focus", program.pid, focus, STEP_SECONDS)
                if checks.check("focus window: on screen again", again is not None):
                    seen = settle_geometry(again, later_size + later_position)
                    checks.check(
                        "the focus window comes back with the geometry it was closed with",
                        seen == later_size + later_position,
                        seen,
                    )
            gtk_x11.close_main_and_wait(checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
        finally:
            gtk_x11.stop(program)
        maximized_record(args, checks, env, server)
        adjusted_restore(args, checks, env, server)
        ended_by_signal(args, checks, env, server)
        moved_at_once(args, checks, env, server)


def saved_focus(env, args):
    with open(os.path.join(env["XDG_CONFIG_HOME"], args.identifier, STATE_FILE)) as f:
        return json.load(f).get("focus", {})


def write_focus_record(env, args, width, height, x, y):
    """Writes the state file with a focus record of that geometry."""
    path = os.path.join(env["XDG_CONFIG_HOME"], args.identifier, STATE_FILE)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    record = {
        "width": width, "height": height, "x": x, "y": y, "prev_x": 0, "prev_y": 0,
        "maximized": False, "visible": True, "decorated": True, "fullscreen": False,
    }
    with open(path, "w") as f:
        json.dump({"focus": record}, f)


# The latest end of a restore's hold: the window system's answer counts as
# applied this long after the request even when none came.
RESTORE_LIMIT_SECONDS = 2.0
# Runs of a move after the restore until one shows its move inside the limit.
MOVED_AFTER_RESTORE_RUNS = 3


def moved_after_restore(args, checks, env, server, name, saved_size, shown_size, pause):
    """A record at (300, 200) of `saved_size` is restored; the window shows
    `shown_size` there; `pause` seconds later the user moves it and closes
    the main window: the record holds the shown size and the move. The move
    proves that only when it comes within the hold's limit of the restore's
    request: the page gives the clock's time before it asked for the window
    (the restore comes after it), and a run whose move came later, on a busy
    machine, is run again."""
    moved = (520, 330)
    for run in range(1, MOVED_AFTER_RESTORE_RUNS + 1):
        write_focus_record(env, args, *saved_size, 300, 200)
        server.reports.clear()
        program, focus = state_run(args, checks, env, server)
        opened_at = (server.wait_report("state", 0) or {}).get("openedAt", 0) / 1000
        after_request = None
        try:
            if focus is not None:
                seen = settle_geometry(focus, shown_size + (300, 200))
                checks.check(f"{name}: the focus window stands at its restored place",
                             seen == shown_size + (300, 200), seen)
                time.sleep(pause)
                gtk_x11.run("xdotool", "windowmove", "--sync", focus, *map(str, moved))
                after_request = time.time() - opened_at
                seen = settle_geometry(focus, shown_size + moved)
                checks.check(f"{name}: the window manager moved the window",
                             seen == shown_size + moved, seen)
                gtk_x11.close_main_and_wait(
                    checks, program, gtk_x11.windows_by_role(program.pid).get("main"))
        finally:
            gtk_x11.stop(program)
        inside = after_request is not None and after_request < RESTORE_LIMIT_SECONDS
        if after_request is not None:
            print(f"{name}: the move came {after_request:.2f} s after the page asked"
                  " for the window", flush=True)
        if inside or after_request is None or run == MOVED_AFTER_RESTORE_RUNS:
            break
        print(f"{name}: run {run} came past the hold's limit; once more", flush=True)
    checks.check(
        f"{name}: the move came within the hold's {RESTORE_LIMIT_SECONDS:.0f} s limit"
        " of the restore's request",
        inside, f"{after_request} s after the page asked for the window")
    saved = saved_focus(env, args)
    checks.check(
        f"{name}: the record holds the moved window",
        (saved.get("width"), saved.get("height"), saved.get("x"), saved.get("y"))
        == shown_size + moved,
        saved,
    )


def adjusted_restore(args, checks, env, server):
    """A saved size below the minimum: the window manager never shows what
    was asked, and a move and a close right after the restore still count."""
    moved_after_restore(args, checks, env, server, "adjusted restore", (200, 200), (360, 360), 0.4)


def moved_at_once(args, checks, env, server):
    """The user moves the focus window as soon as it stands at its restored
    place: the move is the user's, and kept."""
    moved_after_restore(args, checks, env, server, "moved at once", (520, 430), (520, 430), 0)


def ended_by_signal(args, checks, env, server):
    """SIGTERM and SIGINT end the shell as closing the main window does."""
    restored = (360, 360, 520, 330)  # what adjusted_restore left
    for name, position in [("SIGTERM", (410, 230)), ("SIGINT", (460, 280))]:
        server.reports.clear()
        program, focus = state_run(args, checks, env, server)
        try:
            if focus is not None:
                gtk_x11.wait_window("main", program.pid, STEP_SECONDS)
                # The restore is applied, and its hold over, before the user
                # moves the window.
                settle_geometry(focus, restored)
                time.sleep(RESTORE_HOLD_SECONDS)
                gtk_x11.run("xdotool", "windowmove", "--sync", focus, *map(str, position))
                settle_geometry(focus, (360, 360) + position)
                restored = (360, 360) + position
            program.send_signal(getattr(signal, name))
            status = ended_status(program)
            checks.check(f"{name}: the process ends with status 0", status == 0, status)
        finally:
            gtk_x11.stop(program)
        saved = saved_focus(env, args)
        checks.check(
            f"{name}: the record holds the focus window's last position",
            (saved.get("x"), saved.get("y")) == position,
            saved,
        )


def maximized_record(args, checks, env, server):
    """Two runs that restore a record with maximized: true."""
    path = os.path.join(env["XDG_CONFIG_HOME"], args.identifier, STATE_FILE)
    size, position, previous = (520, 430), (300, 200), (640, 420)
    record = {
        "width": size[0], "height": size[1], "x": position[0], "y": position[1],
        "prev_x": previous[0], "prev_y": previous[1],
        "maximized": True, "visible": True, "decorated": True, "fullscreen": False,
    }
    with open(path, "w") as f:
        json.dump({"focus": record}, f)
    for run in ("first", "second"):
        server.reports.clear()
        program, focus = state_run(args, checks, env, server)
        try:
            if focus is not None:
                seen = settle_geometry(focus, size + previous)
                checks.check(
                    f"maximized record, {run} run: the focus window opens at prev_x/prev_y",
                    seen == size + previous,
                    seen,
                )
            gtk_x11.close_main_and_wait(
                checks, program, gtk_x11.windows_by_role(program.pid).get("main")
            )
        finally:
            gtk_x11.stop(program)
        with open(path) as f:
            saved = json.load(f).get("focus", {})
        checks.check(
            f"maximized record, {run} run: prev_x/prev_y are kept",
            (saved.get("prev_x"), saved.get("prev_y")) == previous,
            saved,
        )


CASES = {
    "capabilities": capabilities,
    "window-state": window_state,
    "notifications": notifications,
    "ending": ending,
}
OPTIONS = {"--notifications": {}, "--identifier": {"default": "example.talvion.desktop"}}


if __name__ == "__main__":
    sys.exit(gtk_x11.main(CASES, options=OPTIONS, env={"GDK_SCALE": "1"}))
