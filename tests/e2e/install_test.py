"""`cmake --install` of a built tree into a temporary prefix: the program in
bin/, the desktop entry named after the application identifier (valid for
desktop-file-validate, its Exec the installed program, its StartupWMClass the
windows' class), and the icons under the entry's icon name in the hicolor
theme, each a PNG of its folder's size. The notifications' desktop-entry hint
and icon name are the identifier (the window tests check what the program
sends), so they name this entry and its icon.

  install_test.py --cmake PATH --build DIR --identifier ID

Exits 77 (skipped) when desktop-file-validate is not installed.
"""

import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = (32, 128, 256)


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
    args = parser.parse_args()
    validate = shutil.which("desktop-file-validate")
    if validate is None:
        print("desktop-file-validate is not installed (scripts/bootstrap test installs it)")
        return 77

    failed = []

    def check(name, ok, detail=""):
        print(f"ok: {name}" if ok else f"FAILED: {name} {detail}", flush=True)
        if not ok:
            failed.append(name)

    with tempfile.TemporaryDirectory() as prefix:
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
        check("Name, Exec, Type and Categories",
              (entry.get("Name"), entry.get("Exec"), entry.get("Type"))
              == ("Talvion", program, "Application") and entry.get("Categories", "") != "",
              entry)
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
