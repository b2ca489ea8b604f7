#!/usr/bin/python3
"""Serves the decks of a folder on 127.0.0.1 for a crawl, then stops.

Each deck goes out as text/vnd.wap.wml (a .wmlc file as
application/vnd.wap.wmlc), with the charset its XML declaration names in the
Content-Type; every third deck is gzip-encoded and every other one chunked,
so that a crawl records all the ways a server sends a deck.  /list.txt is
the list of deck URLs, /gone.wml answers 404.

    serve_decks.py FOLDER PORTFILE [SECONDS]

writes the port to PORTFILE once listening and stops after SECONDS (60) or
when /stop is asked for.
"""
import gzip
import http.server
import os
import re
import sys
import threading
import urllib.parse

root = os.path.abspath(sys.argv[1])
port_file = sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0

decks = sorted(
    os.path.relpath(os.path.join(d, f), root)
    for d, _, files in os.walk(root)
    for f in files
    if f.endswith(".wml") or f.endswith(".wmlc"))
declared = re.compile(rb'<\?xml[^>]*encoding\s*=\s*["\']([A-Za-z0-9._:-]+)', re.I)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.unquote(self.path.lstrip("/"))
        if path == "stop":
            self.send(200, "text/plain", b"stopping\n")
            threading.Thread(target=self.server.shutdown).start()
            return
        if path == "list.txt":
            base = "http://127.0.0.1:%d/" % self.server.server_port
            body = "".join(base + urllib.parse.quote(d) + "\n" for d in decks)
            self.send(200, "text/plain", body.encode())
            return
        if path not in decks:
            self.send(404, "text/html", b"<html><body>not here</body></html>\n")
            return
        with open(os.path.join(root, path), "rb") as f:
            body = f.read()
        index = decks.index(path)
        if path.endswith(".wmlc"):
            ctype = "application/vnd.wap.wmlc"
        else:
            ctype = "text/vnd.wap.wml"
            m = declared.search(body[:1024])
            if m:
                ctype += "; charset=" + m.group(1).decode()
        self.send(200, ctype, body, gzipped=index % 3 == 0, chunked=index % 2 == 1)

    def send(self, status, ctype, body, gzipped=False, chunked=False):
        if gzipped:
            body = gzip.compress(body)
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if gzipped:
            self.send_header("Content-Encoding", "gzip")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not chunked:
            self.wfile.write(body)
            return
        for at in range(0, len(body), 700):
            piece = body[at:at + 700]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
timer = threading.Timer(seconds, server.shutdown)
timer.daemon = True
timer.start()
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_port))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
server.server_close()
