"""A local HTTPS payload server for tests and demos: loopback only, one behaviour at a time.

It serves the payload at any path over TLS with a certificate for `localhost` (by default the
one the build made beside its test authority) and can misbehave on purpose: no Content-Length
(chunked), a wrong declared length, a body one byte longer or shorter or with one byte changed,
any status (301/302 with a Location, 404, 500), a stall before the TLS handshake, before the
headers or after some body bytes, a hold after some body bytes that lasts until the test releases
it, a trickle (one body byte every few seconds) and a rate limit. It counts the connections it
accepts, the TLS handshakes it completes and the connections that have ended, and records a request as soon as its first byte arrives (before anything is answered),
completing its request line and headers as they come in: a client that stops after the handshake
leaves the request log empty.

In a test:
    with PayloadServer(payload, cert, key) as server:
        server.behaviour = Behaviour(chunked=True)
        ... server.url() ...  (https://localhost:{server.port}/QuenwickPayload-<version>.zip)

From the command line (for demos; Ctrl+C stops it), from apps/setup/tests or with it on
PYTHONPATH:
    python3 -m support.payload_server --payload FILE [--port 47448] [--cert PEM --key PEM]
                      [--rate BYTES_PER_S] [--chunked] [--declare N]
                      [--extra-byte|--missing-byte|--change-byte] [--status N] [--stall-tls]
                      [--stall-headers] [--stall-after N] [--trickle SECONDS] [--log]

--log prints each connection's events (handshake, request line, end) as they happen.
"""
import argparse
import dataclasses
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
from pathlib import Path
from typing import Optional

from .build import SOURCE_DIR
from .product import PAYLOAD_FILE_NAME

PAYLOAD_PATH = f"/{PAYLOAD_FILE_NAME}"
SEND_PIECE = 64 * 1024


@dataclasses.dataclass
class Behaviour:
    status: int = 200
    chunked: bool = False            # no Content-Length; Transfer-Encoding: chunked
    declare: Optional[int] = None    # Content-Length to declare instead of the real one
    body: Optional[bytes] = None     # bytes to send instead of the payload
    stall_tls: bool = False          # accept the connection, never answer the TLS handshake
    stall_headers: bool = False      # read the request, then send nothing until the client leaves
    stall_after: Optional[int] = None  # send this many body bytes, then nothing more
    rate: Optional[float] = None     # bytes per second
    trickle: Optional[float] = None  # after the headers, one body byte every this many seconds
    location: str = "https://localhost/elsewhere.zip"  # for 3xx answers
    # Send this many body bytes, then nothing more until `release()`: the client stays in the
    # state it has then (waiting for more of the body) for exactly as long as the test needs to
    # look at it, however slow the machine.
    hold_after: Optional[int] = None
    released: threading.Event = dataclasses.field(default_factory=threading.Event)
    # The responses held now, the longest-held first: each goes on when `release_one()` picks it
    # or `release()` lets all go.
    holding: list = dataclasses.field(default_factory=list)
    _holding_lock: threading.Lock = dataclasses.field(default_factory=threading.Lock)

    def release(self):
        """Lets every held response go on (at once for a response that is not held yet)."""
        self.released.set()

    def held(self):
        """How many responses are held now."""
        with self._holding_lock:
            return len(self.holding)

    def release_one(self):
        """Lets the longest-held response go on; False when none is held."""
        with self._holding_lock:
            if not self.holding:
                return False
            self.holding.pop(0).set()
            return True

    def wait_for_release(self, stopping):
        """Holds one response until the test releases it (True) or the server stops (False)."""
        mine = threading.Event()
        with self._holding_lock:
            self.holding.append(mine)
        try:
            while not (mine.wait(0.02) or self.released.is_set()):
                if stopping.is_set():
                    return False
            return True
        finally:
            with self._holding_lock:
                if mine in self.holding:
                    self.holding.remove(mine)


@dataclasses.dataclass
class Request:
    line: str      # what has arrived of the request line (all of it once its CRLF is in)
    headers: list  # (name, value) in order, once the head is complete

    def header(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        conn = None
        try:
            server.accepted_one(self.client_address)
            if server.behaviour.stall_tls:
                _wait_until_closed(self.request, server.stopping)
                return
            try:
                conn = server.tls.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                return  # a client that refused our certificate
            server.handshake_done(self.client_address)
            request = _read_request(conn, server.record)
            if request is None:
                return
            _respond(conn, server.behaviour, server.payload, server.stopping)
        except (ssl.SSLError, OSError):
            pass
        finally:
            if conn is not None:
                try:
                    conn.close()
                except OSError:
                    pass
            server.connection_ended(self.client_address)


def _read_request(conn, record):
    """Reads the request head. The request is recorded with the first byte that arrives, so the
    log shows a request whose line was sent even when the client gives up right after."""
    data = b""
    request = None
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        if request is None:
            request = Request(line, [])
            record(request)
        else:
            request.line = line
        if len(data) > 65536:
            return None
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    for line in lines[1:]:
        name, _, value = line.partition(":")
        request.headers.append((name.strip(), value.strip()))
    return request


def _wait_until_closed(conn, stopping):
    """Reads and drops whatever else the client sends until it closes the connection (or the
    server stops), so that the connection's end is seen when the client gives up."""
    while not stopping.is_set():
        if not getattr(conn, "pending", lambda: 0)():
            readable, _, _ = select.select([conn], [], [], 0.1)
            if not readable:
                continue
        if not conn.recv(4096):
            return


def _respond(conn, b, payload, stopping):
    body = payload if b.body is None else b.body
    if b.stall_headers:
        _wait_until_closed(conn, stopping)
        return
    reason = {200: "OK", 301: "Moved Permanently", 302: "Found", 404: "Not Found",
              500: "Internal Server Error"}.get(b.status, "Status")
    if b.status != 200:
        body = f"{b.status} {reason}\n".encode()
    head = [f"HTTP/1.1 {b.status} {reason}", "Content-Type: application/zip", "Connection: close"]
    if b.status in (301, 302, 303, 307, 308):
        head.append(f"Location: {b.location}")
    if b.chunked and b.status == 200:
        head.append("Transfer-Encoding: chunked")
    else:
        head.append(f"Content-Length: {len(body) if b.declare is None else b.declare}")
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))

    if b.trickle:
        for byte in body:
            if stopping.wait(b.trickle):
                return
            conn.sendall(bytes([byte]))
        return

    limit = len(body) if b.stall_after is None else min(b.stall_after, len(body))
    started = time.monotonic()
    sent = 0
    while sent < limit:
        if b.hold_after is not None and sent >= b.hold_after and not b.released.is_set():
            if not b.wait_for_release(stopping):
                return
            started = time.monotonic() - sent / b.rate if b.rate else started
        end = min(limit, sent + SEND_PIECE)
        if b.hold_after is not None and sent < b.hold_after:
            end = min(end, b.hold_after)
        piece = body[sent:end]
        if b.rate:
            # Small pieces at a steady pace, so that progress can be watched.
            piece = piece[:max(1, int(b.rate / 20))]
            due = started + (sent + len(piece)) / b.rate
            if stopping.wait(max(0.0, due - time.monotonic())):
                return
        if b.chunked and b.status == 200:
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            conn.sendall(piece)
        sent += len(piece)
    if b.stall_after is not None:
        stopping.wait()
        return
    if b.chunked and b.status == 200:
        conn.sendall(b"0\r\n\r\n")
    try:
        conn.unwrap()
    except (ssl.SSLError, OSError):
        pass


class PayloadServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, payload, cert, key, port=0, behaviour=None, log=None):
        self.payload = payload
        self.behaviour = behaviour or Behaviour()
        self.requests = []
        self.accepted = 0    # connections accepted
        self.handshakes = 0  # TLS handshakes completed
        self.ended = 0       # connections that have ended, whatever became of them
        self.log = log       # called with one line of text per event, when given
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.minimum_version = ssl.TLSVersion.TLSv1_2
        self.tls.load_cert_chain(str(cert), str(key))
        super().__init__(("127.0.0.1", port), _Handler)
        self.port = self.server_address[1]
        self._thread = None

    def record(self, request):
        with self._lock:
            self.requests.append(request)
        self._log(f"request line {request.line!r}")

    def accepted_one(self, client):
        with self._changed:
            self.accepted += 1
            self._changed.notify_all()
        self._log(f"connection from {client[0]}:{client[1]} accepted")

    def wait_for(self, predicate, timeout=60):
        """Waits until predicate(server) holds (checked whenever a connection is accepted or
        ends, and every 50 ms); True when it does."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(min(left, 0.05))
            return True

    def handshake_done(self, client):
        with self._lock:
            self.handshakes += 1
        self._log(f"TLS handshake done with {client[0]}:{client[1]}")

    def connection_ended(self, client):
        with self._changed:
            self.ended += 1
            self._changed.notify_all()
        self._log(f"connection from {client[0]}:{client[1]} ended")

    def reset(self):
        """Forgets the requests and connections seen so far."""
        with self._lock:
            self.requests.clear()
            self.accepted = 0
            self.handshakes = 0
            self.ended = 0

    def wait_for_ended(self, count, timeout=60):
        """Waits until `count` connections have ended (a client that exited has closed its
        own); True when they have."""
        with self._changed:
            return self._changed.wait_for(lambda: self.ended >= count, timeout)

    def _log(self, text):
        if self.log:
            self.log(text)

    def url(self, path=PAYLOAD_PATH):
        return f"https://localhost:{self.port}{path}"

    def start(self):
        self._thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def default_certificate():
    """The localhost certificate of the default build's test authority."""
    build = Path(os.environ.get("QUENWICK_BUILD_DIR", SOURCE_DIR / "build" / "default"))
    folder = build / "test-authority"
    return folder / "localhost.pem", folder / "localhost.key"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    cert, key = default_certificate()
    parser.add_argument("--payload", required=True, type=Path)
    parser.add_argument("--port", type=int, default=47448)
    parser.add_argument("--cert", type=Path, default=cert)
    parser.add_argument("--key", type=Path, default=key)
    parser.add_argument("--rate", type=float)
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--declare", type=int)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--extra-byte", action="store_true")
    group.add_argument("--missing-byte", action="store_true")
    group.add_argument("--change-byte", action="store_true")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--stall-tls", action="store_true")
    parser.add_argument("--stall-headers", action="store_true")
    parser.add_argument("--stall-after", type=int)
    parser.add_argument("--trickle", type=float)
    parser.add_argument("--log", action="store_true")
    args = parser.parse_args()

    payload = args.payload.read_bytes()
    body = None
    if args.extra_byte:
        body = payload + b"\0"
    elif args.missing_byte:
        body = payload[:-1]
    elif args.change_byte:
        body = bytearray(payload)
        body[len(body) // 2] ^= 0xFF
        body = bytes(body)
    behaviour = Behaviour(status=args.status, chunked=args.chunked, declare=args.declare,
                          body=body, stall_tls=args.stall_tls,
                          stall_headers=args.stall_headers, stall_after=args.stall_after,
                          rate=args.rate, trickle=args.trickle)
    log = (lambda text: print(f"{time.strftime('%H:%M:%S')} {text}", flush=True)) if args.log \
        else None
    server = PayloadServer(payload, args.cert, args.key, args.port, behaviour, log)
    print(f"Serving {args.payload} ({len(payload)} bytes) at {server.url()}", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
