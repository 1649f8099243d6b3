"""The install job driven directly (tests/lib/install_job_driver.cpp) with payloads whose
descriptor matches them: archives that are damaged, lack a program member or cannot be written,
served by the local HTTPS payload server on a port of its own."""
import hashlib
import os
import re
import resource
import signal
import warnings
import zipfile

import pytest

from support.make_payload import build_archive
from support.payload_server import PayloadServer
from support.wine import run_collected, windows_path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenwick"
MISSING = "The Quenwick installation files are missing. Download setup again."
UNREADABLE = "Couldn't read the Quenwick installation files ({})."
DAMAGED = "This installer is damaged ({}). Download it again."

PROGRAM = os.urandom(300_000)
UNINSTALLER = os.urandom(10_000)


@pytest.fixture(scope="module")
def server(authority):
    with PayloadServer(b"", authority / "localhost.pem", authority / "localhost.key") as s:
        yield s


@pytest.fixture
def job(wine, build_dir, server, tmp_path):
    """Runs the job once against `payload` (bytes) served as is; returns the driver's report."""
    driver = build_dir / "apps" / "setup" / "tests" / "lib" / "install_job_driver.exe"
    temp = tmp_path / "temp"
    temp.mkdir()
    wine.reg_delete_key(UNINSTALL_KEY)
    (wine.programs_dir / "Quenwick.lnk").unlink(missing_ok=True)
    (wine.desktop_dir / "Quenwick.lnk").unlink(missing_ok=True)

    def run(payload, folder, file_size_limit=None):
        server.payload = payload
        command = ["wine", str(driver), "--url", server.url(),
                   "--sha256", hashlib.sha256(payload).hexdigest(), "--size", str(len(payload)),
                   "--dir", folder, "--temp", windows_path(temp) + "\\"]

        def limit_file_size():
            # Writes past the limit fail (EFBIG) instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        result = run_collected(command, env=wine.env(),
                               preexec_fn=limit_file_size if file_size_limit else None)
        assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
        report = dict(line.split("=", 1)
                      for line in result.stdout.decode("utf-8").splitlines() if "=" in line)
        report["progress"] = int(report["progress"])
        report["temp"] = sorted(p.name for p in temp.iterdir())
        return report

    return run


def stored(members):
    return build_archive(members, compression=zipfile.ZIP_STORED)


def flip_byte_of(image, data):
    """The archive image with one byte in the middle of a stored member's data changed."""
    at = image.index(data) + len(data) // 2
    return image[:at] + bytes([image[at] ^ 0xFF]) + image[at + 1:]


def damaged_directory(image):
    """The first central-directory record's signature broken."""
    at = image.index(b"PK\x01\x02")
    return image[:at] + b"PK\x01\x09" + image[at + 4:]


def both(program="quenwick.exe"):
    return [(program, PROGRAM), ("quenwick-uninstall.exe", UNINSTALLER)]


def installed_nothing(wine, folder):
    assert not wine.linux_path(folder).exists()
    assert not (wine.programs_dir / "Quenwick.lnk").exists()
    assert not (wine.desktop_dir / "Quenwick.lnk").exists()
    assert wine.reg_query(UNINSTALL_KEY, "InstallLocation") is None


@pytest.mark.parametrize("payload, message", [
    (os.urandom(5000), MISSING),
    (damaged_directory(build_archive(both())), UNREADABLE.format("the archive is damaged")),
    (build_archive(both("Quenwick.exe")), MISSING),
    (build_archive(both("bin/quenwick.exe")), MISSING),
    (build_archive([("quenwick.exe", PROGRAM)]), MISSING),
    # A damaged member is noticed while it is written: the fresh folder is taken away again.
    (flip_byte_of(stored(both()), PROGRAM), DAMAGED.format("the archive is damaged")),
    (flip_byte_of(stored(both()), UNINSTALLER), DAMAGED.format("the archive is damaged")),
], ids=["not an archive", "damaged directory", "capital Q", "program in a folder",
        "no uninstaller", "damaged program member", "damaged uninstaller member"])
def test_unusable_payload_fails_and_leaves_nothing(wine, job, payload, message):
    folder = r"C:\Apps\Quenwick Job\Fresh"
    report = job(payload, folder)
    assert (report["outcome"], report["message"]) == ("failed", message)
    assert report["progress"] < 1000
    installed_nothing(wine, folder)
    assert report["temp"] == []


def test_first_of_two_program_members_is_installed(wine, job):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns about the duplicate name
        payload = build_archive([("quenwick.exe", PROGRAM), ("quenwick.exe", b"second"),
                                 ("quenwick-uninstall.exe", UNINSTALLER)])
    folder = r"C:\Apps\Quenwick Job\Twice"
    report = job(payload, folder)
    assert (report["outcome"], report["progress"]) == ("success", 1000)
    assert (wine.linux_path(folder) / "quenwick.exe").read_bytes() == PROGRAM
    assert (wine.linux_path(folder) / "quenwick-uninstall.exe").read_bytes() == UNINSTALLER
    assert report["temp"] == []


def test_program_file_that_cannot_be_written_fails_with_the_os_error(wine, job):
    # 4 MB of zeros deflate to a few kilobytes: the download fits under the file-size limit,
    # the program file does not.
    payload = build_archive([("quenwick.exe", bytes(4 << 20)), ("quenwick-uninstall.exe", b"u")])
    folder = r"C:\Apps\Quenwick Job\Full"
    report = job(payload, folder, file_size_limit=1 << 20)
    assert report["outcome"] == "failed"
    target = folder + r"\quenwick.exe"
    assert re.fullmatch(re.escape(f"Couldn't write {target}: ") + r".*\S \(os error \d+\)",
                        report["message"]), report["message"]
    installed_nothing(wine, folder)
    assert report["temp"] == []
