"""A small web server for cover tests, on loopback, started and stopped by the test by its pid.

    python3 cover_server.py COVER_FILE

Prints "port N" once it listens, then one line per request ("GET /path") and "closed /slow" when
a client gives up on the slow path. Paths:
  /cover    the bytes of COVER_FILE, read afresh at each request, with an ETag (304 when it matches)
  /to-file  a redirect to a file:// URL
  /big      a 3 MiB body
  /fail     500
  /slow     headers at once, then one byte a second for a minute
"""
import hashlib
import http.server
import sys
import threading
import time

COVER = sys.argv[1]
SAYING = threading.Lock()


def say(text):
    with SAYING:  # one whole line at a time: requests are served on threads of their own
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        say("GET " + self.path)
        if self.path == "/cover":
            with open(COVER, "rb") as f:
                body = f.read()
            tag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
            if self.headers.get("If-None-Match") == tag:
                self.send_response(304)
                self.send_header("ETag", tag)
                self.end_headers()
                return
            self.reply(200, body, [("ETag", tag)])
        elif self.path == "/to-file":
            self.reply(302, b"", [("Location", "file://" + COVER)])
        elif self.path == "/big":
            self.reply(200, b"\x01" * (3 << 20))
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "60")
            self.end_headers()
            try:
                for _ in range(60):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                say("closed /slow")
        else:
            self.reply(500, b"")

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    say("port %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
