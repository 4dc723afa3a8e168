"""`cmake --install` of a built tree into a temporary prefix whose path holds
what the desktop entry's rules must quote (a space, quotes, `$`, a
backtick): the program in bin/, the desktop entry named after
the application identifier (valid for desktop-file-validate, its Exec the
installed program, which gtk-launch starts through the entry, its
StartupWMClass the windows' class), and the icons under the entry's icon name
in the hicolor theme, each a PNG of its folder's size. The notifications'
desktop-entry hint and icon name are the identifier (the window tests check
what the program sends), so they name this entry and its icon.

  install_test.py --cmake PATH --build DIR --identifier ID --notifications PATH

The installed program runs on the loopback dashboard with the recording
notification service on a private bus: its notification names the
installed icon file. Runs under xvfb-run (gtk-launch and the program need a
display), as a window test. Exits 77
(skipped) when desktop-file-validate or gtk-launch is not installed.
"""

import argparse
import configparser
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "bridge"))

import gtk_x11  # noqa: E402
from bridge_dashboard_server import BridgeDashboardServer  # noqa: E402

ICON_SIZES = (32, 128, 256)
# The folder of the prefix: a home such as "/home/Ann Lee", and the
# characters that Exec's quoting treats apart. Not a backslash, which
# `cmake --install` takes for a separator, nor `%`: the entry writes it
# "%%" as its rules say, but GLib (gtk-launch) looks for the program by the
# path as written before it reads the "%%", and refuses the entry.
PREFIX_NAME = "Ann Lee's \"prefix\" $HOME `x`"
LAUNCH_SECONDS = 30


def processes_running(program):
    """The ids of the processes that run the file `program`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def launched(args, prefix, program, home):
    """Starts the entry of `prefix` with gtk-launch, on the dashboard (whose
    first step is a notification) and a private bus with the recording
    notification service; gives (whether `program` then ran, what gtk-launch
    said, the first notification's record or None). The program is ended
    again."""
    with gtk_x11.PrivateNotificationBus(args.notifications) as bus, BridgeDashboardServer():
        # The prefix's entries first, then the system's data (WebKit's too).
        data_dirs = [os.path.join(prefix, "share")] + os.environ.get(
            "XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")
        env = dict(gtk_x11.test_environment(home), XDG_DATA_DIRS=":".join(data_dirs),
                   CORVANE_URL="http://localhost:8081/dashboard",
                   DBUS_SESSION_BUS_ADDRESS=bus.address)
        # The program inherits gtk-launch's output: a file, not a pipe that
        # it would hold open.
        with tempfile.TemporaryFile("w+") as output:
            done = subprocess.run(["gtk-launch", args.identifier + ".desktop"], env=env,
                                  stdout=output, stderr=output, timeout=LAUNCH_SECONDS)
            output.seek(0)
            said = (done.returncode, output.read())
        deadline = time.monotonic() + LAUNCH_SECONDS
        running = []
        while done.returncode == 0 and not running and time.monotonic() < deadline:
            running = processes_running(program)
            time.sleep(0.1)
        calls = bus.wait_calls(1, gtk_x11.STEP_SECONDS) if running else []
        for pid in running:
            os.kill(pid, signal.SIGKILL)
    return bool(running), said, calls[0] if calls else None


def png_size(path):
    """(width, height) of a PNG file, or None when it is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--notifications", required=True)
    args = parser.parse_args()
    validate = shutil.which("desktop-file-validate")
    for tool in ("desktop-file-validate", "gtk-launch"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/bootstrap test installs it)")
            return 77

    failed = []

    def check(name, ok, detail=""):
        print(f"ok: {name}" if ok else f"FAILED: {name} {detail}", flush=True)
        if not ok:
            failed.append(name)

    with tempfile.TemporaryDirectory() as folder:
        prefix = os.path.join(folder, PREFIX_NAME)
        done = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix],
                              capture_output=True, text=True)
        check("cmake --install succeeds", done.returncode == 0, done.stderr)
        program = os.path.join(prefix, "bin", "talvion")
        check("bin/talvion is installed and runnable", os.access(program, os.X_OK), program)

        entry_path = os.path.join(prefix, "share", "applications", args.identifier + ".desktop")
        if not os.path.isfile(entry_path):
            check("the desktop entry is named after the identifier", False, entry_path)
            return 1
        valid = subprocess.run([validate, entry_path], capture_output=True, text=True)
        check("desktop-file-validate accepts the entry", valid.returncode == 0 and
              not valid.stdout.strip(), valid.stdout + valid.stderr)

        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry_path)
        entry = dict(parser["Desktop Entry"]) if parser.has_section("Desktop Entry") else {}
        check("Name, Type and Categories",
              (entry.get("Name"), entry.get("Type")) == ("Talvion", "Application")
              and entry.get("Categories", "") != "", entry)
        home = os.path.join(folder, "home")
        ran, said, notification = launched(args, prefix, program, home)
        check("gtk-launch starts the installed program through the entry", ran,
              (entry.get("Exec"), said))
        # Some services (dunst) look icon names up in fixed folders only.
        installed_icon = os.path.join(prefix, "share", "icons", "hicolor", "128x128", "apps",
                                      args.identifier + ".png")
        check("the installed program's notifications name the installed icon file",
              notification is not None and notification["app_icon"] == installed_icon,
              notification)
        check("StartupWMClass is the windows' class, the identifier",
              entry.get("StartupWMClass") == args.identifier, entry)

        icon = entry.get("Icon", "")
        check("the icon name is the identifier", icon == args.identifier, icon)
        for size in ICON_SIZES:
            path = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                                icon + ".png")
            found = png_size(path) if os.path.isfile(path) else None
            check(f"the icon name resolves at {size}x{size} to a PNG of that size",
                  found == (size, size), (path, found))

    print(f"{len(failed)} failed" if failed else "all passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
