#!/usr/bin/python3
"""A local RFC 3161 time-stamp authority: OpenSSL's `ts` command behind a small HTTP responder
on loopback, signing with the time-stamping certificate of a test authority
(DIR/timestamping.pem and .key, made by test_authority.py --timestamping).

The default build counter-signs the setup's signature through it (cmake/sign_executable.py
starts one for the signing step and stops it afterwards); tests use it to show that a broken
time-stamp server fails the build. It answers a POST of an application/timestamp-query with an
application/timestamp-reply, one `openssl ts -reply` per request. With answer="garbage" it sends
bytes that are no reply, with answer="unavailable" an HTTP 503.

    timestamp_server.py DIR [--port N] [--answer stamp|garbage|unavailable]
        serves until interrupted; prints the URL first
"""
import argparse
import http.server
import secrets
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

QUERY_TYPE = "application/timestamp-query"
REPLY_TYPE = "application/timestamp-reply"
ANSWERS = ("stamp", "garbage", "unavailable")
# A policy identifier under the private-enterprise arc reserved for examples and documentation
# (RFC 5612): it names no real time-stamp policy.
TEST_POLICY = "1.3.6.1.4.1.32473.1.1"

CONFIG = """\
[ tsa ]
default_tsa = test_tsa

[ test_tsa ]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = {policy}
other_policies = {policy}
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class TimestampServer:
    """The responder on 127.0.0.1 (port 0: a free one) for the authority in `authority`; a
    context manager that starts it in a thread and stops it on exit. `url` is where to send
    time-stamp queries; `requests` counts the queries it received."""

    def __init__(self, authority, port=0, answer="stamp"):
        if answer not in ANSWERS:
            raise ValueError(f"answer must be one of {ANSWERS}")
        authority = Path(authority)
        self.cert, self.key = authority / "timestamping.pem", authority / "timestamping.key"
        self.chain = authority / "root.pem"
        for path in (self.cert, self.key, self.chain):
            if not path.is_file():
                raise FileNotFoundError(f"{path} is missing: make it with test_authority.py "
                                        f"{authority} --timestamping")
        self.answer = answer
        self.requests = 0
        self._port = port
        self._lock = threading.Lock()  # one openssl at a time: they share the serial file
        self._folder = None
        self._http = None
        self._thread = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self._http.server_address[1]}/"

    def __enter__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="quenwick-tsa-")
        folder = Path(self._folder.name)
        # RFC 3161 wants every token of one authority to carry its own serial number: each
        # responder starts at a random one and counts up from there.
        (folder / "serial").write_text(f"{secrets.randbits(63):016x}\n", encoding="ascii")
        self._config = folder / "ts.cnf"
        self._config.write_text(CONFIG.format(serial=folder / "serial", policy=TEST_POLICY),
                                encoding="ascii")
        self._http = http.server.ThreadingHTTPServer(("127.0.0.1", self._port), _Handler)
        self._http.daemon_threads = True
        self._http.responder = self
        self._thread = threading.Thread(target=self._http.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._http.shutdown()
        self._http.server_close()
        self._thread.join()
        self._folder.cleanup()

    def reply(self, query):
        """The DER time-stamp response to a DER query, or None when openssl refuses it."""
        with self._lock:
            folder = Path(self._folder.name)
            query_file, reply_file = folder / "query.tsq", folder / "reply.tsr"
            query_file.write_bytes(query)
            reply_file.unlink(missing_ok=True)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", str(self._config),
                 "-queryfile", str(query_file), "-inkey", str(self.key),
                 "-signer", str(self.cert), "-chain", str(self.chain),
                 "-out", str(reply_file)],
                stdin=subprocess.DEVNULL, capture_output=True)
            if result.returncode != 0 or not reply_file.exists():
                return None
            return reply_file.read_bytes()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        query = self.rfile.read(length)
        responder = self.server.responder
        with responder._lock:
            responder.requests += 1
        if responder.answer == "unavailable":
            return self._send(503, "text/plain", b"time-stamp service unavailable\n")
        if responder.answer == "garbage":
            return self._send(200, REPLY_TYPE, b"this is no time-stamp reply\n" * 4)
        if self.headers.get("Content-Type", "").split(";")[0].strip() != QUERY_TYPE:
            return self._send(415, "text/plain", b"expected " + QUERY_TYPE.encode() + b"\n")
        reply = responder.reply(query)
        if reply is None:
            return self._send(400, "text/plain", b"not a time-stamp query\n")
        self._send(200, REPLY_TYPE, reply)

    def _send(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("authority", type=Path)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--answer", choices=ANSWERS, default="stamp")
    args = parser.parse_args()
    with TimestampServer(args.authority, args.port, args.answer) as server:
        print(server.url, flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
