"""A small local HTTP proxy that only tunnels (CONNECT), for the proxy tests. Loopback only.

It records the target of every CONNECT it is asked for and relays bytes both ways.

    with ConnectProxy() as proxy:
        ... HTTPS_PROXY=http://localhost:{proxy.port} ...
        assert proxy.targets == ["localhost:4711"]

From the command line: connect_proxy.py [--port N]
"""
import argparse
import socket
import socketserver
import sys
import threading


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            piece = client.recv(4096)
            if not piece or len(data) > 65536:
                return
            data += piece
        head, _, rest = data.partition(b"\r\n\r\n")
        method, target, _ = (head.split(b"\r\n", 1)[0].decode("latin-1").split(" ") + ["", ""])[:3]
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        self.server.record(target)
        host, _, port = target.rpartition(":")
        if host not in ("localhost", "127.0.0.1", "[::1]"):
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream.settimeout(None)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        relay = threading.Thread(target=_pipe, args=(upstream, client), daemon=True)
        relay.start()
        _pipe(client, upstream)
        relay.join(timeout=5)
        upstream.close()


def _pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class ConnectProxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port=0):
        super().__init__(("127.0.0.1", port), _Handler)
        self.port = self.server_address[1]
        self.targets = []
        self._lock = threading.Lock()

    def record(self, target):
        with self._lock:
            self.targets.append(target)

    def __enter__(self):
        threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.shutdown()
        self.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    proxy = ConnectProxy(args.port)
    print(f"CONNECT proxy at http://localhost:{proxy.port}", flush=True)
    try:
        proxy.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        proxy.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
