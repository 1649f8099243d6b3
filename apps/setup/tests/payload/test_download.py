"""download_payload under Wine against the local HTTPS payload server.

Each test runs the download driver once, with the user's temporary folder pointed at a fresh
folder of its own, and checks the outcome, the exact message, the progress and what the
temporary folder holds afterwards.
"""
import hashlib
import os
import re
import resource
import signal
import socket
import ssl
import subprocess
import time
import warnings

import pytest

from support.build import required
from support.connect_proxy import ConnectProxy
from support.installation import wait_for
from support.payload_server import PAYLOAD_PATH, Behaviour, PayloadServer
from support.test_authority import issue, make_authority, self_signed
from support.wine import HANG_SECONDS, Wine, output, start_collected, windows_path

REAL_SIZE = 24_553_884
CHUNK = 262_144
# A few chunks and a partial one: enough to cross every chunk boundary, small enough to be quick.
SMALL_SIZE = 3 * CHUNK + 4321

DOWNLOAD_FAILED = "Couldn't download Quenwick ({}). Check your internet connection and try again."
VERIFICATION_FAILED = ("The downloaded Quenwick files failed verification. "
                       "Download the latest setup and try again.")
INCOMPLETE = "Couldn't complete the Quenwick download ({})."
PROXY_VARIABLES = ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                   "HTTP_PROXY", "http_proxy")


@pytest.fixture(scope="session")
def wine():
    # The build's own prefix with the warm wineserver that ctest keeps for the run: every run
    # gets a temporary folder of its own, so runs never see each other's files. A running
    # server also keeps a run with a file-size limit from starting Wine's own processes under
    # that limit.
    w = Wine(required("QUENWICK_WINEPREFIX"))
    subprocess.run(["wine", "cmd.exe", "/c", "exit", "0"], env=w.env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return w


@pytest.fixture(scope="session")
def small_payload():
    return os.urandom(SMALL_SIZE)


@pytest.fixture(scope="session")
def real_payload():
    return os.urandom(REAL_SIZE)


@pytest.fixture(scope="session")
def server(authority, small_payload):
    with PayloadServer(small_payload, authority / "localhost.pem", authority / "localhost.key") as s:
        yield s


@pytest.fixture
def serve(server):
    """Sets the server's behaviour (and payload) for one test; restores it afterwards."""
    payload = server.payload

    def configure(behaviour=None, body=None):
        server.behaviour = behaviour or Behaviour()
        if body is not None:
            server.payload = body
        server.reset()
        return server

    yield configure
    server.behaviour = Behaviour()
    server.payload = payload
    server.reset()


class Download:
    def __init__(self, wine, driver, temp):
        self.wine, self.driver, self.temp = wine, driver, temp

    def __call__(self, url, payload, sha256=None, size=None, args=(), env=None,
                 timeout=HANG_SECONDS, file_size_limit=None):
        """Runs the driver once: the expected digest and size are the payload's unless given;
        `args` are further driver options."""
        return self.report(self.start(url, payload, sha256, size, args, env, file_size_limit),
                           timeout)

    def start(self, url, payload, sha256=None, size=None, args=(), env=None,
              file_size_limit=None):
        """Starts the driver without waiting for it."""
        sha256 = sha256 if sha256 is not None else hashlib.sha256(payload).hexdigest()
        size = size if size is not None else len(payload)
        environment = self.wine.env()
        for name in PROXY_VARIABLES:
            environment.pop(name, None)
        environment.update(env or {})
        command = ["wine", str(self.driver), "--url", url, "--sha256", sha256, "--size", str(size),
                   "--temp", windows_path(self.temp) + "\\", *map(str, args)]

        def limit_file_size():
            # Writes past the limit fail (EFBIG) instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        return start_collected(command, env=environment,
                               preexec_fn=limit_file_size if file_size_limit else None)

    @staticmethod
    def report(process, timeout=HANG_SECONDS):
        """What a started driver reported, once it has ended."""
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise
        stdout, stderr = output(process)
        assert process.returncode == 0, stderr.decode("utf-8", "replace")
        report = {}
        for line in stdout.decode("utf-8").splitlines():
            key, _, value = line.partition("=")
            report[key] = value
        report["progress"] = int(report["progress"])
        return report

    def leftovers(self):
        return sorted(p.name for p in self.temp.iterdir())


@pytest.fixture
def download(wine, build_dir, tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    driver = build_dir / "apps" / "setup" / "tests" / "payload" / "payload_download_driver.exe"
    return Download(wine, driver, temp)


def failed_with(report, message):
    assert report["outcome"] == "failed", report
    assert report["message"] == message


# ---- success


@pytest.mark.parametrize("chunked", [False, True], ids=["content-length", "chunked"])
def test_success_leaves_the_verified_payload_in_a_new_temporary_file(serve, download,
                                                                     small_payload, chunked):
    server = serve(Behaviour(chunked=chunked))
    report = download(server.url(), small_payload)

    assert report["outcome"] == "success", report
    assert report["progress"] == 700
    assert int(report["size"]) == SMALL_SIZE
    name = report["path"].rsplit("\\", 1)[-1]
    assert re.fullmatch(r"\.tmp[A-Za-z0-9]{6}", name), name
    assert report["path"] == windows_path(download.temp) + "\\" + name
    # While its handle is open, another program that shares deletion reads the whole payload;
    # one that does not is refused (sharing violation), so that it cannot keep the file.
    assert report["sha256"] == hashlib.sha256(small_payload).hexdigest()
    assert report["open_without_delete_sharing"] == "32"
    # The file went with the driver's handle.
    assert download.leftovers() == []


def test_one_plain_http11_get_without_headers_of_our_own(serve, download, small_payload):
    server = serve()
    download(server.url() + "?q=1#fragment", small_payload)

    assert len(server.requests) == 1
    request = server.requests[0]
    assert request.line == f"GET {PAYLOAD_PATH}?q=1 HTTP/1.1"
    assert request.header("User-Agent") == []
    assert request.header("Host") == [f"localhost:{server.port}"]


def test_real_size_progress_is_700_at_the_end_and_7_after_the_first_chunk(serve, download,
                                                                          real_payload):
    server = serve(body=real_payload)
    report = download(server.url(), real_payload)
    assert (report["outcome"], report["progress"]) == ("success", 700)

    # The body ends after exactly one full chunk: the download fails verification, and the
    # progress shows what that one chunk was worth.
    serve(Behaviour(chunked=True, body=real_payload[:CHUNK]), body=real_payload)
    report = download(server.url(), real_payload)
    failed_with(report, VERIFICATION_FAILED)
    assert report["progress"] == 7
    assert download.leftovers() == []


# ---- failures: every one leaves the temporary folder as it was


def _changed(payload):
    body = bytearray(payload)
    body[len(body) // 2] ^= 0x01
    return bytes(body)


# Progress 0: the failure came before any byte of the body was read.
@pytest.mark.parametrize("behaviour, message, progress", [
    (lambda p: Behaviour(status=404), DOWNLOAD_FAILED.format("404 Not Found"), 0),
    (lambda p: Behaviour(status=500), DOWNLOAD_FAILED.format("500 Internal Server Error"), 0),
    (lambda p: Behaviour(status=301), VERIFICATION_FAILED, 0),
    (lambda p: Behaviour(status=302), VERIFICATION_FAILED, 0),
    (lambda p: Behaviour(status=600), VERIFICATION_FAILED, 0),
    (lambda p: Behaviour(declare=len(p) - 1), VERIFICATION_FAILED, 0),
    (lambda p: Behaviour(declare=len(p) + 1), VERIFICATION_FAILED, 0),
    (lambda p: Behaviour(body=p + b"\0"), VERIFICATION_FAILED, 0),
    (lambda p: Behaviour(chunked=True, body=p + b"\0"), VERIFICATION_FAILED,
     700 * 3 * CHUNK // SMALL_SIZE),
    (lambda p: Behaviour(chunked=True, body=p[:-1]), VERIFICATION_FAILED, 699),
    (lambda p: Behaviour(body=_changed(p)), VERIFICATION_FAILED, 700),
], ids=["404", "500", "301", "302", "600", "declared-short", "declared-long", "one-byte-more",
        "chunked-one-byte-more", "chunked-one-byte-less", "one-byte-changed"])
def test_failure_messages(serve, download, small_payload, behaviour, message, progress):
    server = serve(behaviour(small_payload))
    report = download(server.url(), small_payload)

    failed_with(report, message)
    assert report["progress"] == int(progress)
    assert download.leftovers() == []
    assert len(server.requests) == 1  # nothing retried, no redirect followed


def _files_of_at_least(folder, size):
    found = []
    for entry in folder.iterdir():
        try:
            if entry.stat().st_size >= size:
                found.append(entry)
        except FileNotFoundError:
            pass
    return found


@pytest.mark.parametrize("mode, holder_event", [
    ("hold", "held"),
    ("hold-without-delete", "hold failed 32"),
], ids=["holder shares deletion", "holder does not share deletion"])
def test_failed_download_leaves_nothing_whoever_else_opened_the_file(
        download, authority, small_payload, build_dir, tmp_path, mode, holder_event):
    # Another program opens the partly written file, as a virus scanner or an indexer does. If it
    # shares deletion, the file goes when it lets go; if not, it cannot open the file at all.
    standin = build_dir / "apps" / "setup" / "tests" / "support" / "standin_app.exe"
    trace = tmp_path / "holder.txt"
    server = PayloadServer(small_payload, authority / "localhost.pem", authority / "localhost.key",
                           behaviour=Behaviour(stall_after=CHUNK)).start()
    try:
        driver = download.start(server.url(), small_payload)
        partial = wait_for(lambda: _files_of_at_least(download.temp, CHUNK),
                            "first chunk on disk")[0]
        # No pipes: Wine's desktop process, which a program with windows may start, would
        # inherit them.
        holder = subprocess.Popen(
            ["wine", str(standin), mode, windows_path(partial)],
            env=download.wine.env({"QUENWICK_STANDIN_TRACE": windows_path(trace)}),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        events = wait_for(lambda: trace.exists() and trace.read_text().splitlines()[1:],
                           "word from the holder")
        assert events == [holder_event]
    finally:
        server.stop()  # the connection ends in the middle of the body
    try:
        report = download.report(driver)
        assert report["outcome"] == "failed", report
        if mode == "hold-without-delete":
            wait_for(lambda: download.leftovers() == [], "empty temporary folder")
    finally:
        holder.terminate()
        holder.wait(timeout=HANG_SECONDS)
    wait_for(lambda: download.leftovers() == [], "empty temporary folder")


def test_surplus_fails_with_the_chunk_that_crosses_the_size(serve, download, small_payload):
    # A server that sends a chunk too many and then stalls: the download must not wait for
    # the end of the body to notice. The file cannot grow past the expected size: a chunk
    # written before its size was checked would fail as a write error instead.
    server = serve(Behaviour(chunked=True, body=small_payload + bytes(CHUNK),
                             stall_after=SMALL_SIZE + CHUNK))
    # The request timeout only bounds a run that would otherwise wait for the stalled rest.
    report = download(server.url(), small_payload, args=["--request-ms", 60_000],
                      file_size_limit=SMALL_SIZE)
    failed_with(report, VERIFICATION_FAILED)
    assert download.leftovers() == []


@pytest.mark.parametrize("digest", [
    lambda p: hashlib.sha256(p).hexdigest().upper(),
    lambda p: hashlib.sha256(p + b"x").hexdigest(),
], ids=["upper-case", "other"])
def test_digest_must_match_byte_for_byte(serve, download, small_payload, digest):
    server = serve()
    report = download(server.url(), small_payload, digest(small_payload))
    failed_with(report, VERIFICATION_FAILED)
    assert report["progress"] == 700  # the whole body arrived before the digest was compared
    assert download.leftovers() == []


def test_connection_refused(download, small_payload):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # closed again: nothing listens there
    report = download(f"https://localhost:{port}{PAYLOAD_PATH}", small_payload)
    failed_with(report, DOWNLOAD_FAILED.format("couldn't connect to the server (error 12029)"))
    assert report["progress"] == 0


def test_no_connection_within_the_connect_timeout(download, small_payload):
    # A listener whose queue is full: further connection attempts get no answer at all.
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            fillers.append(filler)
        try:
            report = download(f"https://localhost:{port}{PAYLOAD_PATH}",
                              small_payload, args=["--connect-ms", 500])
        finally:
            for filler in fillers:
                filler.close()
    failed_with(report, DOWNLOAD_FAILED.format("the server did not answer in time (error 12002)"))


def test_stall_before_the_response_times_out(serve, download, small_payload):
    server = serve(Behaviour(stall_headers=True))
    report = download(server.url(), small_payload, args=["--request-ms", 700])
    assert report["outcome"] == "failed"
    assert re.fullmatch(re.escape(DOWNLOAD_FAILED).replace(r"\{\}", r"the server did not answer "
                                                           r"in time \(error \d+\)"),
                        report["message"]), report["message"]
    assert download.leftovers() == []


def test_stall_mid_body_times_out_the_read(serve, download, small_payload):
    server = serve(Behaviour(stall_after=CHUNK + 100))
    # Long enough for the first chunk to arrive on a busy machine: only the second read stalls.
    report = download(server.url(), small_payload, args=["--request-ms", 5000])
    assert report["outcome"] == "failed"
    assert re.fullmatch(re.escape(INCOMPLETE).replace(r"\{\}", r"the server did not answer in "
                                                      r"time \(error \d+\)"),
                        report["message"]), report["message"]
    assert report["progress"] == 700 * CHUNK // SMALL_SIZE
    assert download.leftovers() == []


def test_trickle_fails_when_a_chunk_is_not_filled_within_the_request_timeout(serve, download,
                                                                            small_payload):
    # One byte every two seconds never leaves a single read waiting for the request timeout:
    # the bound is on filling the whole chunk.
    server = serve(Behaviour(trickle=2))
    started = time.monotonic()
    report = download(server.url(), small_payload, args=["--request-ms", 6000])
    print(f"trickle: failed after {time.monotonic() - started:.1f} s with a 6 s bound")
    failed_with(report, INCOMPLETE.format("the server did not answer in time (error 12002)"))
    assert report["progress"] == 0
    assert download.leftovers() == []


def test_slow_steady_body_is_never_cut(serve, download, small_payload):
    # About 20 KB/s: each 256 KiB chunk takes some 13 s, well within a 30 s bound, while the
    # whole body takes longer than the bound.
    body = small_payload[:2 * CHUNK + 4321]
    server = serve(Behaviour(rate=20_000), body=body)
    report = download(server.url(), body, args=["--request-ms", 30_000])
    assert report["outcome"] == "success", report
    assert report["sha256"] == hashlib.sha256(body).hexdigest()
    assert report["progress"] == 700


def test_cancel_before_the_first_chunk(serve, download, small_payload):
    server = serve()
    report = download(server.url(), small_payload, args=["--cancel"])
    assert report["outcome"] == "cancelled"
    assert report["message"] == ""
    assert report["progress"] == 0
    assert download.leftovers() == []
    # A request already made is not waited for: it may or may not have gone out.
    assert len(server.requests) <= 1


def test_cancel_between_chunks_stops_and_removes_the_file(serve, download, small_payload):
    # Slow enough that the cancel request, made when the first chunk shows, comes well before
    # the end.
    server = serve(Behaviour(rate=SMALL_SIZE))
    report = download(server.url(), small_payload, args=["--cancel-at", 1])
    assert report["outcome"] == "cancelled", report
    assert 0 < report["progress"] < 700
    assert download.leftovers() == []


def test_temporary_file_that_cannot_be_created_names_its_path(serve, download, small_payload):
    server = serve()
    download.temp.rmdir()  # the temporary folder is missing
    report = download(server.url(), small_payload)
    assert report["outcome"] == "failed"
    folder = windows_path(download.temp).replace("\\", "\\\\")
    pattern = (re.escape("Couldn't complete the Quenwick download (") + r".+ \(os error 3\)" +
               re.escape(f' at path "{folder}\\\\') + r"\.tmp[A-Za-z0-9]{6}" + re.escape('").'))
    assert re.fullmatch(pattern, report["message"]), report["message"]
    assert report["progress"] == 0


def test_write_failure_names_the_path_and_removes_the_file(serve, download, small_payload):
    server = serve()
    # The file may grow by one chunk and a bit: the second chunk's write fails.
    report = download(server.url(), small_payload, file_size_limit=CHUNK + 1000)
    assert report["outcome"] == "failed"
    folder = windows_path(download.temp).replace("\\", "\\\\")
    pattern = (re.escape("Couldn't complete the Quenwick download (") + r".+ \(os error \d+\)" +
               re.escape(f' at path "{folder}\\\\') + r"\.tmp[A-Za-z0-9]{6}" + re.escape('").'))
    assert re.fullmatch(pattern, report["message"]), report["message"]
    assert report["progress"] == 700 * CHUNK // SMALL_SIZE
    assert download.leftovers() == []


# ---- TLS and certificates


def test_server_without_tls_1_2_is_refused(download, small_payload, authority):
    server = PayloadServer(small_payload, authority / "localhost.pem", authority / "localhost.key")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        server.tls.minimum_version = ssl.TLSVersion.TLSv1
        server.tls.maximum_version = ssl.TLSVersion.TLSv1_1
    server.tls.set_ciphers("DEFAULT:@SECLEVEL=0")
    with server:
        report = download(server.url(), small_payload)
    assert report["outcome"] == "failed"
    assert report["message"].startswith("Couldn't download Quenwick (TLS failure: "), report
    assert server.requests == []


@pytest.fixture(scope="session")
def other_authority(tmp_path_factory):
    folder = tmp_path_factory.mktemp("other-authority")
    make_authority(folder, "Not Built In")
    issue(folder, "localhost", folder / "localhost.pem", folder / "localhost.key")
    return folder


@pytest.fixture(scope="session")
def untrusted_certificates(tmp_path_factory, authority, other_authority):
    """Server certificates the client must refuse, by kind: (certificate, key)."""
    folder = tmp_path_factory.mktemp("untrusted")
    return {
        "another-host": issue(authority, "otherhost.invalid", folder / "another-host.pem",
                              folder / "another-host.key"),
        "self-signed": self_signed("localhost", folder / "self-signed.pem",
                                   folder / "self-signed.key"),
        "unknown-authority": (other_authority / "localhost.pem", other_authority / "localhost.key"),
    }


# Why each kind is refused, as the user reads it.
REFUSALS = {
    "another-host": "is for another host name (error 0x800B010F)",
    "self-signed": "does not lead to a built-in root certificate (error 0x800B0109)",
    "unknown-authority": "does not lead to a built-in root certificate (chain status 0x00010000)",
}

WINE_VERSION = subprocess.run(["wine", "--version"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False).stdout.strip()


@pytest.fixture(scope="session")
def intermediate_chain(tmp_path_factory, authority):
    """A localhost certificate issued by an intermediate of the build's authority: the chain
    file (leaf, then intermediate) and the leaf alone."""
    folder = tmp_path_factory.mktemp("intermediate")
    intermediate = folder / "intermediate"
    intermediate.mkdir()
    issue(authority, "Quenwick Test Intermediate", intermediate / "root.pem",
          intermediate / "root.key", ca=True)
    issue(intermediate, "localhost", folder / "leaf.pem", folder / "leaf.key")
    chain = folder / "chain.pem"
    chain.write_bytes((folder / "leaf.pem").read_bytes() + (intermediate / "root.pem").read_bytes())
    return chain, folder / "leaf.pem", folder / "leaf.key"


def _serve_with(certificate, key, payload, behaviour=None):
    return PayloadServer(payload, certificate, key, behaviour=behaviour)


def test_intermediate_sent_by_the_server_completes_the_chain(download, small_payload,
                                                             intermediate_chain):
    chain, leaf, key = intermediate_chain
    with _serve_with(chain, key, small_payload) as server:
        assert download(server.url(), small_payload)["outcome"] == "success"
    # Without the intermediate the chain stops short of the built-in root.
    with _serve_with(leaf, key, small_payload) as server:
        report = download(server.url(), small_payload)
    assert report["outcome"] == "failed"
    assert "TLS failure: the server's certificate does not lead to a built-in root" in report["message"]


@pytest.mark.parametrize("kind", REFUSALS)
def test_untrusted_server_is_refused_without_waiting_for_its_answer(download, small_payload,
                                                                    untrusted_certificates, kind):
    # The server never answers. A client that checked the certificate only with the response
    # would wait out its whole request timeout (600 s) here, and this run would time out.
    with _serve_with(*untrusted_certificates[kind], small_payload,
                     Behaviour(stall_headers=True)) as server:
        report = download(server.url(), small_payload)
        assert server.wait_for_ended(1)
    failed_with(report, DOWNLOAD_FAILED.format(
        "TLS failure: the server's certificate " + REFUSALS[kind]))
    assert download.leftovers() == []
    # Refused by the certificate check after the handshake, not by the TLS layer.
    assert server.handshakes == 1


@pytest.mark.xfail(WINE_VERSION.startswith("wine-8."), strict=True, raises=AssertionError,
                   reason="Wine 8's WinHTTP sends the request after the callback that refuses the "
                          "certificate, whatever the callback does: tests/support/"
                          "winhttp_send_probe.cpp shows it")
@pytest.mark.parametrize("kind", REFUSALS)
def test_untrusted_server_receives_no_request(download, small_payload, untrusted_certificates,
                                              kind):
    with _serve_with(*untrusted_certificates[kind], small_payload) as server:
        report = download(server.url(), small_payload)
        assert server.wait_for_ended(1)
    assert report["outcome"] == "failed"
    assert server.handshakes == 1
    assert server.requests == []


def test_the_unknown_authority_is_trusted_once_it_is_the_root_given(download, small_payload,
                                                                    other_authority):
    # The same server as the refused "unknown-authority" one: the refusal comes from the roots.
    with _serve_with(other_authority / "localhost.pem", other_authority / "localhost.key",
                     small_payload) as server:
        report = download(server.url(), small_payload,
                          args=["--roots", windows_path(other_authority / "root.pem")])
    assert report["outcome"] == "success", report
    assert len(server.requests) == 1


# ---- proxy


def test_https_proxy_is_used_and_no_proxy_bypasses_it(serve, download, small_payload):
    server = serve()
    with ConnectProxy() as proxy:
        # Named by address: Wine's WinHTTP skips the tunnel when the proxy's name equals the
        # server's.
        proxy_url = f"http://127.0.0.1:{proxy.port}"
        report = download(server.url(), small_payload, env={"HTTPS_PROXY": proxy_url})
        assert report["outcome"] == "success", report
        assert proxy.targets == [f"localhost:{server.port}"]

        report = download(server.url(), small_payload,
                          env={"HTTPS_PROXY": proxy_url, "NO_PROXY": "example.org,localhost"})
        assert report["outcome"] == "success", report
        assert proxy.targets == [f"localhost:{server.port}"]  # no second tunnel

        report = download(server.url(), small_payload, env={"ALL_PROXY": proxy_url})
        assert report["outcome"] == "success", report
        assert len(proxy.targets) == 2


def test_unusable_proxy_setting_fails_before_connecting(serve, download, small_payload):
    server = serve()
    report = download(server.url(), small_payload, env={"HTTPS_PROXY": "socks5://localhost:1"})
    failed_with(report, DOWNLOAD_FAILED.format(
        "the proxy in HTTPS_PROXY uses the unsupported scheme socks5"))
    assert server.requests == []
