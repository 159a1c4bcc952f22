#!/usr/bin/env python3
"""An RFC 3161 time-stamping service on the loopback interface, for tests
that sign with the keys of throwaway-keys.sh: each request posted to it is
answered by `openssl ts -reply` with the folder's time-stamping key. Prints
its address (http://127.0.0.1:PORT/) on a line of its own, then serves
until it is ended.

    tsa_server.py KEYS_FOLDER
"""
import http.server
import os
import subprocess
import sys
import tempfile

KEYS = sys.argv[1]


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as work:
            query_file = os.path.join(work, "query.tsq")
            reply_file = os.path.join(work, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(KEYS, "tsa.cnf"),
                 "-queryfile", query_file, "-signer", os.path.join(KEYS, "tsa.pem"),
                 "-inkey", os.path.join(KEYS, "tsa.key"), "-out", reply_file],
                capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply_file, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
server.serve_forever()
