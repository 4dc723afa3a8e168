"""A small HTTP server on 127.0.0.1 for the window tests' dashboards and the
benchmarks' pages: it answers each request in a thread of its own, binds
the first free port of a list (0 for one the system picks), and can wait a
while for a fixed port that another run holds."""

import errno
import http.server
import threading
import time


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that logs nothing, with the steps every page server
    takes: reading a request's body, answering with a body or with none."""

    def log_message(self, *args):
        pass

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def send_body(self, body, content_type="text/html", status=200, headers=()):
        """Answers with `body` (bytes), its type and length, and `headers`
        ((name, value) pairs)."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_no_content(self, headers=()):
        """Answers 204 No Content (which has no Content-Length) with `headers`."""
        self.send_response(204)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()


class LoopbackServer:
    """Serves `handler` on 127.0.0.1, on the first port of `ports` that is
    free; when none is, tries again for up to `wait_seconds`. Serves from
    start() (or entering a `with` block) until close()."""

    def __init__(self, handler, ports=(0,), wait_seconds=0):
        deadline = time.monotonic() + wait_seconds
        while True:
            try:
                self.httpd = self._bind(handler, ports)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    @staticmethod
    def _bind(handler, ports):
        for port in ports[:-1]:
            try:
                return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
            except OSError as error:
                if error.errno != errno.EADDRINUSE:
                    raise
        return http.server.ThreadingHTTPServer(("127.0.0.1", ports[-1]), handler)

    def start(self):
        self.thread.start()
        return self

    def close(self):
        if self.thread.is_alive():
            self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
