#!/usr/bin/env python3
"""Verification of one 256 MiB package, side by side: `minisign -V` and the
updater's check (update_verify_bench in file mode: the file read in 64 KiB
chunks into the package receiver, then the signature check).

usage: update_verify_compare.py BUILD_DIR [SIZE_MIB]

Makes a key pair and an "ED" signature with minisign in a fresh folder,
then times both on the same file in one run and prints the time ratio and
each side's peak memory (maximum resident set size).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed(command, env=None, runs=5):
    """Best wall time and peak memory (MiB) of `command` over a few runs."""
    best, peak = None, 0.0
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, int(done.stderr.decode().strip().splitlines()[-1]) / 1024)
    return best, peak, done.stdout.decode()


def main():
    build = sys.argv[1]
    size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    bench = os.path.join(build, "bench", "update_verify_bench")
    if shutil.which("minisign") is None:
        sys.exit("minisign is not installed")
    folder = tempfile.mkdtemp(prefix="update-verify-compare-")
    try:
        package = os.path.join(folder, "package.bin")
        with open(package, "wb") as f:
            for _ in range(size_mib):
                f.write(os.urandom(1 << 20))
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"], cwd=folder,
                       **quiet)
        subprocess.run(["minisign", "-S", "-s", "key.sec", "-m", "package.bin"], cwd=folder,
                       **quiet)

        theirs, theirs_peak, _ = timed(["minisign", "-V", "-p", os.path.join(folder, "key.pub"),
                                        "-m", package])
        env = dict(os.environ, TALVION_VERIFY_FILE=package,
                   TALVION_VERIFY_SIG=package + ".minisig",
                   TALVION_VERIFY_PUB=os.path.join(folder, "key.pub"))
        # One benchmark repetition of the download-shaped check per process,
        # so that the process's time is the check plus start-up, like minisign's.
        ours, ours_peak, out = timed([bench, "--benchmark_filter=BM_DownloadAndVerify",
                                      "--benchmark_format=json"],
                                     env=env)
        check = json.loads(out)["benchmarks"][0]
        print(f"package: {size_mib} MiB, prehashed (ED) signature")
        print(f"minisign -V:          {theirs:.3f} s, peak {theirs_peak:.1f} MiB")
        print(f"updater check:        {ours:.3f} s (check alone {check['real_time'] / 1000:.3f} s),"
              f" peak {ours_peak:.1f} MiB")
        print(f"ratio updater/minisign: {ours / theirs:.2f}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
