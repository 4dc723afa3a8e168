"""The benchmarks' summary of repeated runs, and the start of the shell they time."""

import os
import statistics
import subprocess


def spread(values, digits=0, width=8):
    """'median M  (min A, max B)' of `values`, with `digits` decimals and the
    median right-aligned in `width` characters."""
    low, high = min(values), max(values)
    return (f"median {statistics.median(values):{width}.{digits}f}  "
            f"(min {low:.{digits}f}, max {high:.{digits}f})")


def shell_env(home, dashboard, base=None):
    """The shell's environment: `base` (the process's own by default) with its
    folders under `home`, the dashboard address `dashboard` and no update
    check."""
    env = dict(os.environ if base is None else base)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        CORVANE_URL=dashboard,
        TALVION_UPDATE_CHECK="0",
    )
    return env


def start_shell(program, home, dashboard):
    """Starts `program` in shell_env(home, dashboard); its output is dropped."""
    return subprocess.Popen([program], env=shell_env(home, dashboard),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
