"""Helpers for the window tests: a window manager (openbox) on the display
that xvfb-run gives, the program's windows found by their role (the GTK
backend sets WM_WINDOW_ROLE to the window's label), a temporary home for
each run, a private session bus with the recording notification service,
the tests' checks, and the entry that runs one case of a test's table."""

import argparse
import contextlib
import json
import os
import re
import select
import subprocess
import tempfile
import threading
import time

DESKTOP_USER_AGENT = (
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 TalvionDesktop/0.1.0"
)


def run(*args, timeout=10):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def start_window_manager(timeout=30, config=None):
    """Starts openbox (with the rc.xml file `config`, or its own) and waits
    until it manages the screen."""
    errors = tempfile.TemporaryFile("w+")
    command = ["openbox", "--sm-disable"] + (["--config-file", config] if config else [])
    wm = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        probe = run("wmctrl", "-m")
        if probe.returncode == 0:
            errors.close()
            return wm
        time.sleep(0.2)
    wm.kill()
    wm.wait()
    errors.seek(0)
    raise RuntimeError(
        f"openbox did not start on {os.environ.get('DISPLAY')} (status {wm.returncode}):"
        f" {errors.read().strip()} / wmctrl: {probe.stderr.strip()}"
    )


def windows_by_role(pid=None):
    """{role: X window id} of the top-level windows (of process `pid`)."""
    listing = run("wmctrl", "-l", "-p").stdout.splitlines()
    found = {}
    for line in listing:
        parts = line.split(None, 4)
        if len(parts) < 3:
            continue
        window_id, _, window_pid = parts[0], parts[1], parts[2]
        if pid is not None and window_pid != str(pid):
            continue
        role = run("xprop", "-id", window_id, "WM_WINDOW_ROLE").stdout
        match = re.search(r'= "(.*)"', role)
        if match:
            found[match.group(1)] = window_id
    return found


def wait_window(role, pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = windows_by_role(pid)
        if role in found:
            return found[role]
        time.sleep(0.2)
    return None


def window_geometry(window_id):
    """(width, height, title) of an X window, in the display's pixels."""
    info = run("xwininfo", "-id", window_id).stdout
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    title = run("xdotool", "getwindowname", window_id).stdout.strip()
    return width, height, title


def outer_position(window_id):
    """The top-left corner of the window with its frame, in the display's pixels."""
    info = run("xwininfo", "-id", window_id).stdout
    x = int(re.search(r"Absolute upper-left X: +(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y: +(-?\d+)", info).group(1))
    extents = run("xprop", "-id", window_id, "_NET_FRAME_EXTENTS").stdout
    match = re.search(r"= (\d+), (\d+), (\d+), (\d+)", extents)
    left, top = (int(match.group(1)), int(match.group(3))) if match else (0, 0)
    return x - left, y - top


def close_as_user(window_id):
    """Asks the window manager to close the window, as its close button does."""
    run("wmctrl", "-i", "-c", window_id)


def test_environment(home):
    """The environment of one program run: its own XDG folders under `home`."""
    env = dict(os.environ)
    for name, sub in (
        ("HOME", ""),
        ("XDG_CONFIG_HOME", "config"),
        ("XDG_DATA_HOME", "data"),
        ("XDG_CACHE_HOME", "cache"),
    ):
        path = os.path.join(home, sub) if sub else home
        os.makedirs(path, exist_ok=True)
        env[name] = path
    env["TALVION_UPDATE_CHECK"] = "0"
    env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    env.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
    return env


@contextlib.contextmanager
def temporary_home(**extra):
    """The environment of one program run in a temporary home that is removed
    afterwards, with the variables `extra` on top."""
    with tempfile.TemporaryDirectory() as home:
        env = test_environment(home)
        env.update(extra)
        yield env


def stop(program):
    """Kills the program if it still runs, and reaps it."""
    if program.poll() is None:
        program.kill()
        program.wait()


def read_line(stream, timeout):
    """One line of a child's output, or None after `timeout` seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().strip() if ready else None


# A session bus that starts no service of the machine's (a notification
# daemon installed here would otherwise be started for the first call).
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateNotificationBus:
    """A dbus-daemon of its own with the recording notification service on it."""

    def __init__(self, fake_service, delay_ms=0, socket=None):
        self.fake_service = fake_service
        # The bus listens there (a later bus can take the same address).
        self.socket = socket
        # The service takes its name only that long after it started.
        self.delay_ms = delay_ms
        self.daemon = None
        self.service = None
        self.address = None
        self.calls = []
        self.changed = threading.Condition()

    def __enter__(self):
        self.folder = tempfile.TemporaryDirectory()
        config = os.path.join(self.folder.name, "bus.conf")
        with open(config, "w") as f:
            listen = f"unix:path={self.socket}" if self.socket else f"unix:tmpdir={self.folder.name}"
            f.write(BUS_CONFIG % listen)
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file", config, "--nofork", "--print-address"],
            stdout=subprocess.PIPE,
            text=True,
        )
        self.address = read_line(self.daemon.stdout, 15)
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.service = subprocess.Popen(
            [self.fake_service, "300", str(self.delay_ms)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=env,
            text=True,
        )
        if self.delay_ms == 0 and read_line(self.service.stdout, 15) != "ready":
            self.__exit__()
            raise RuntimeError("the notification service did not take its name")
        threading.Thread(target=self._record, daemon=True).start()
        return self

    def _record(self):
        for line in self.service.stdout:
            if line.strip() == "ready":
                continue
            with self.changed:
                self.calls.append(json.loads(line))
                self.changed.notify_all()

    def wait_calls(self, count, timeout):
        with self.changed:
            self.changed.wait_for(lambda: len(self.calls) >= count, timeout)
            return list(self.calls)

    def __exit__(self, *exc):
        for process in (self.service, self.daemon):
            if process is None:
                continue
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            if process.stdin:
                process.stdin.close()
            if process.stdout:
                process.stdout.close()
        self.folder.cleanup()


STEP_SECONDS = 45


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok: {name}", flush=True)
        else:
            self.failed += 1
            print(f"FAILED: {name} {detail}", flush=True)
        return ok

    def summary(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


def report(server, checks, page):
    """The first report of `page` from the dashboard server, or {} (a failed check)."""
    found = server.wait_report(page, STEP_SECONDS)
    checks.check(f"the {page} page reports", found is not None)
    return found or {}


def close_main_and_wait(checks, program, main_window):
    """Closes the main window (an X window id, or None) as a user would and
    checks that the program then ends with status 0."""
    if not checks.check("the main window is on screen", main_window is not None):
        return
    close_as_user(main_window)
    try:
        status = program.wait(30)
    except subprocess.TimeoutExpired:
        checks.check("closing the main window ends the process", False, "still running")
        return
    checks.check("closing the main window ends the process with status 0", status == 0, status)


def main(cases, options=None, env=None):
    """The entry of a window test: runs the case of `cases` (name -> function
    of (args, checks, env)) that the command line names, or the only one,
    with the window manager on the display and a temporary home whose
    environment has `env` on top. `options` maps further command-line
    options to their argparse settings; --program is always required.
    Prints "N passed, N failed" and returns the exit status."""
    parser = argparse.ArgumentParser()
    if len(cases) > 1:
        parser.add_argument("case", choices=list(cases))
    parser.add_argument("--program", required=True)
    for name, settings in (options or {}).items():
        parser.add_argument(name, **settings)
    args = parser.parse_args()
    case = cases[args.case] if len(cases) > 1 else next(iter(cases.values()))
    checks = Checks()
    wm = start_window_manager()
    try:
        with temporary_home(**(env or {})) as case_env:
            case(args, checks, case_env)
    finally:
        wm.kill()
        wm.wait()
    return checks.summary()
