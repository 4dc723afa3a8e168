#!/usr/bin/env python3
"""Round trips of the page bridge in the real program: native calls per
second from the admitted dashboard page of a cheap command
(plugin:app|name), one at a time (each awaited before the next) and in
batches of 100 in flight. For each program given, five runs (by default)
under one X display, interleaved; prints the medians and, with two
programs, the ratio of the second to the first.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/gtk_bridge_bench.py \
      build/src/main/talvion [other/talvion]

The page is served on http://localhost:8080 (an origin the access rules
admit), or on 8081 when 8080 is taken.
"""

import argparse
import errno
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading

PAGE = b"""<!doctype html><html><head><title>bench</title><script>
const KEY = 'plugin:app|name';
async function serial(ms) {
  let count = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await PageShellApi.invoke(KEY, {});
    count++;
  }
  return count * 1000 / ms;
}
async function batched(ms) {
  let count = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const calls = [];
    for (let i = 0; i < 100; i++) calls.push(PageShellApi.invoke(KEY, {}));
    await Promise.all(calls);
    count += 100;
  }
  return count * 1000 / ms;
}
window.addEventListener('load', async function () {
  await serial(500);  // warm-up
  const record = {serial: await serial(3000), batched: await batched(3000)};
  fetch('/result', {method: 'POST', body: JSON.stringify(record)});
});
</script></head><body>bench</body></html>"""

RUN_TIMEOUT = 60


class Server:
    def __init__(self):
        self.result = None
        self.done = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def do_POST(self):
                data = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                owner.result = json.loads(data)
                owner.done.set()
                self.send_response(204)
                self.end_headers()

        for port in (8080, 8081):
            try:
                self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or port == 8081:
                    raise
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def one_run(program, home):
    server = Server()
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        CORVANE_URL=f"http://localhost:{server.port}/bench",
        TALVION_UPDATE_CHECK="0",
    )
    process = subprocess.Popen(
        [program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    try:
        # A run whose program ends (the program from before the bridge's
        # hardening could abort under a burst of calls) gives no figure.
        for _ in range(RUN_TIMEOUT * 10):
            if server.done.wait(0.1):
                return server.result
            if process.poll() is not None:
                print(f"{program}: ended with status {process.returncode}, run repeated")
                return None
        print(f"{program}: no result within {RUN_TIMEOUT} s, run repeated")
        return None
    finally:
        process.kill()
        process.wait()
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="talvion-bridge-bench-")
    results = {program: [] for program in args.programs}
    for _ in range(args.runs):  # interleaved, so drift hits every program alike
        for program in args.programs:
            for _ in range(3):
                result = one_run(program, home)
                if result is not None:
                    results[program].append(result)
                    break
    medians = []
    for program, runs in results.items():
        serial = statistics.median(r["serial"] for r in runs)
        batched = statistics.median(r["batched"] for r in runs)
        medians.append((serial, batched))
        each = ", ".join("%.0f/%.0f" % (r["serial"], r["batched"]) for r in runs)
        print(f"{program}: {serial:8.0f} calls/s one at a time, {batched:8.0f} calls/s in batches"
              f" of 100   (runs: {each})")
    if len(medians) == 2:
        (s0, b0), (s1, b1) = medians
        print(f"ratio second/first: {s1 / s0:.3f} one at a time, {b1 / b0:.3f} in batches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
