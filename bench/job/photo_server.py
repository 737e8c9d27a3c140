#!/usr/bin/python3
"""Loopback picture server of the job benchmark.

  photo_server.py PHOTO_DIR PORT_FILE [LATENCY_MS RATE_KIB]

Listens on 127.0.0.1 at a port that the system chooses and writes that port
to PORT_FILE once it accepts connections. /img/<n>.<extension> and /photo/<n>
both answer photo number n modulo the number of photos (.jpg and .png files,
sorted by name) in PHOTO_DIR, to HEAD and GET, as image/jpeg or image/png
with a Content-Length. Runs until it is terminated.

With LATENCY_MS and RATE_KIB it stands for a distant host: it waits
LATENCY_MS milliseconds before each answer, and sends each body at RATE_KIB
KiB per second per connection (0: as fast as it can).
"""
import http.server
import os
import re
import shutil
import signal
import sys
import time

ROUTE = re.compile(r"^/(?:img/(\d+)\.\w+|photo/(\d+))(?:\?.*)?$")
TYPES = {".jpg": "image/jpeg", ".png": "image/png"}


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    latency = float(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.0
    rate = float(sys.argv[4]) * 1024 if len(sys.argv) > 4 else 0.0
    photos = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(tuple(TYPES)))
    if not photos:
        sys.exit("no photos in " + folder)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def photo(self):
            if latency:
                time.sleep(latency)
            match = ROUTE.match(self.path)
            if not match:
                self.send_error(404)
                return None
            path = photos[int(match.group(1) or match.group(2)) % len(photos)]
            self.send_response(200)
            self.send_header("Content-Type", TYPES[os.path.splitext(path)[1]])
            self.send_header("Content-Length", str(os.path.getsize(path)))
            self.end_headers()
            return path

        def do_HEAD(self):
            self.photo()

        def do_GET(self):
            path = self.photo()
            if not path:
                return
            with open(path, "rb") as f:
                if not rate:
                    shutil.copyfileobj(f, self.wfile, 1 << 16)
                    return
                # Paced: never ahead of RATE_KIB since the body began.
                start, sent = time.monotonic(), 0
                while True:
                    chunk = f.read(16384)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    sent += len(chunk)
                    ahead = sent / rate - (time.monotonic() - start)
                    if ahead > 0:
                        time.sleep(ahead)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
