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


def start_shell(program, home, dashboard):
    """Starts `program` on the dashboard address `dashboard`, with its folders
    under `home` and no update check; its output is dropped."""
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        CORVANE_URL=dashboard,
        TALVION_UPDATE_CHECK="0",
    )
    return subprocess.Popen(
        [program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
