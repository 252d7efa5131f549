#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the launcher's downloads: it serves the files of one
folder and honours "Range: bytes=N-" (206 with Content-Range, 416 past the end), which
python3 -m http.server does not.

    extras-server.py --root FOLDER [--port N] [--port-file FILE] [--log FILE] [--watch-pid PID]

With port 0 (the default) the system picks a free port; the port is written to --port-file (once
the server listens) and printed. Every request is appended to --log as one line:
"GET <path> <Range header or ->".

Test paths, in front of a file's name (several may stand in front of one another):
  /cut/N/NAME       sends the headers of the whole answer but only N body bytes, then closes
  /hold/N/NAME      sends N body bytes a quarter second after the headers (a client may report
                    progress at most every 100 ms from the request on), then waits (up to 60 s)
                    until /release is asked for
  /norange/NAME     ignores Range: 200 with the whole file
  /badrange/NAME    answers a range with 206 but a Content-Range starting at 0
  /overlength/NAME  Content-Length 1000 beyond the body, then closes
  /length/N/NAME    Content-Length N whatever the body (a length no body can have, say), then
                    closes after the body
  /status/CODE/NAME answers CODE with a short body
  /redirect/NAME    302 to /NAME
  /nolength/NAME    the body without Content-Length (the total is unknown), then closes
  /late/N/NAME       sends N body bytes a quarter second after the headers and the rest a quarter
                    second later
  /release          lets every held answer go on
"""
import argparse
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

released = threading.Event()
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self):
        if self.server.log_path:
            with log_lock, open(self.server.log_path, "a") as log:
                log.write("GET %s %s\n" % (self.path, self.headers.get("Range", "-")))

    def send_plain(self, code, body, extra=None):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.log_request_line()
        parts = self.path.split("?")[0].lstrip("/").split("/")
        if parts == ["release"]:
            released.set()
            self.send_plain(200, b"released")
            return
        modes = {}
        while True:
            if parts[0] in ("cut", "hold", "late", "status", "length") and len(parts) >= 3:
                modes[parts[0]], parts = int(parts[1]), parts[2:]
            elif parts[0] in ("norange", "badrange", "overlength", "redirect", "nolength") and len(parts) >= 2:
                modes[parts[0]], parts = 0, parts[1:]
            else:
                break
        name = "/".join(parts)
        if "redirect" in modes:
            self.send_plain(302, b"moved", {"Location": "/" + name})
            return
        if "status" in modes:
            self.send_plain(modes["status"], b"error page %d" % modes["status"])
            return
        path = os.path.join(self.server.root, name)
        if ".." in parts or not os.path.isfile(path):
            self.send_plain(404, b"not found")
            return
        with open(path, "rb") as f:
            data = f.read()
        total = len(data)
        start = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-") and "norange" not in modes:
            start = int(ranged[6:-1])
            if start >= total:
                self.send_plain(416, b"", {"Content-Range": "bytes */%d" % total})
                return
            self.send_response(206)
            first = 0 if "badrange" in modes else start
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, total - 1, total))
        else:
            self.send_response(200)
        body = data[start:]
        if "nolength" in modes:
            self.send_header("Connection", "close")
        elif "length" in modes:
            self.send_header("Content-Length", str(modes["length"]))
        else:
            self.send_header("Content-Length", str(len(body) + (1000 if "overlength" in modes else 0)))
        self.end_headers()
        try:
            if "cut" in modes:
                self.wfile.write(body[:modes["cut"]])
                self.wfile.flush()
                self.close_connection = True
                return
            for held in ("hold", "late"):
                if held in modes:
                    time.sleep(0.25)
                    self.wfile.write(body[:modes[held]])
                    self.wfile.flush()
                    if held == "hold":
                        released.wait(60)
                    else:
                        time.sleep(0.25)
                    body = body[modes[held]:]
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if "overlength" in modes or "nolength" in modes or "length" in modes:
            self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--watch-pid", type=int)
    options = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    server.root = os.path.abspath(options.root)
    server.log_path = options.log
    port = server.server_address[1]
    if options.port_file:
        temporary = options.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % port)
        os.replace(temporary, options.port_file)
    print("Serving %s on http://127.0.0.1:%d/" % (server.root, port), flush=True)
    if options.watch_pid:
        def watch():
            while True:
                try:
                    os.kill(options.watch_pid, 0)
                except OSError:
                    server.shutdown()
                    return
                time.sleep(0.5)
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
