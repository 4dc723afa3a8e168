"""Runs a window test in a network namespace of its own, where the machine
allows one, so that the loopback ports the access rules fix (8080, 8081)
are the test's alone: parallel runs and a developer's own server on those
ports never meet it. Everything the test starts (Xvfb, its session bus, the
program and its servers) runs inside; files and processes stay shared.

  private_network.py COMMAND [ARGUMENT ...]
      Runs COMMAND inside a private network namespace with its loopback
      interface up, or on the host's network when namespaces are refused
      (in a container, say), with a line on standard error that says so.
      A namespace made whose loopback interface cannot be brought up is an
      error (exit status 1, the reason on standard error): the test would
      find no loopback there.
  private_network.py --probe
      Exits 0 when a private network namespace can be made here, 1 when
      namespaces are refused, 2 when one is made but its loopback interface
      cannot be brought up.

The namespace is made by this process itself (unshare(2) and an ioctl that
brings the loopback interface up), so neither util-linux's unshare nor
iproute2 is needed. As root it is a network namespace alone; otherwise, or
when that is refused, a user namespace that maps the caller to root in it.
"""

import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ = "16sH22x"  # struct ifreq: the interface name, then ifr_flags


def unshare(flags):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(flags) != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def enter_user_and_network_namespace():
    """A user namespace in which the caller is root, and a network namespace
    owned by it."""
    uid, gid = os.geteuid(), os.getegid()
    unshare(CLONE_NEWUSER | CLONE_NEWNET)
    write("/proc/self/setgroups", "deny")
    write("/proc/self/uid_map", f"0 {uid} 1")
    write("/proc/self/gid_map", f"0 {gid} 1")


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack(IFREQ, b"lo", 0)
        flags = struct.unpack(IFREQ, fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(IFREQ, b"lo", flags | IFF_UP))


class LoopbackDown(Exception):
    """A private network namespace was made, but its loopback interface
    cannot be brought up."""


def enter_private_network():
    """Moves this process into a private network namespace with its loopback
    interface up; returns None, or the reason no namespace could be made.
    Raises LoopbackDown when one was made with its loopback interface down."""
    attempts = []
    if os.geteuid() == 0:
        attempts.append(lambda: unshare(CLONE_NEWNET))
    attempts.append(enter_user_and_network_namespace)
    reason = None
    for attempt in attempts:
        try:
            attempt()
        except OSError as error:
            reason = str(error)
            continue
        try:
            loopback_up()
        except OSError as error:
            raise LoopbackDown(str(error)) from error
        return None
    return reason


def probe():
    """0 when a child can make a private network namespace, 1 when it is
    refused, 2 when its loopback interface stays down (tried in a child, so
    that this process stays where it is)."""
    child = os.fork()
    if child == 0:
        code = 1
        try:
            code = 0 if enter_private_network() is None else 1
        except LoopbackDown:
            code = 2
        finally:
            os._exit(code)
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    return code if code in (0, 2) else 1


def main():
    if sys.argv[1:] == ["--probe"]:
        return probe()
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = sys.argv[1:]
    try:
        reason = enter_private_network()
    except LoopbackDown as error:
        print(f"private network namespace made, but its loopback interface cannot be brought"
              f" up ({error}): the test does not run", file=sys.stderr, flush=True)
        return 1
    if reason is not None:
        print(f"no private network namespace ({reason}): the test runs on the host's network",
              file=sys.stderr, flush=True)
    try:
        os.execvp(command[0], command)
    except OSError as error:
        print(f"{command[0]}: {error}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main())
