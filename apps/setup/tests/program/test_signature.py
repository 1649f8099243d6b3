"""The built programs' Authenticode signatures: made by the build with the test authority's
code-signing certificate at the source's date, the setup's countersigned by the test authority's
time-stamp authority, checked with osslsigncode, broken by any changed byte; the signed setup
installs under Wine; the sample payload's uninstaller is signed too; and a time-stamp server
that is down or answers nonsense fails the signing step."""
import datetime
import os
import re
import shutil
import socket
import subprocess
import sys

import pefile
import pytest

from support.build import SOURCE_DIR
from support.installation import UNINSTALL_KEY, expected_entry, files_in, reg_values
from support.test_authority import make_authority
from support.timestamp_server import TimestampServer

SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
SIGN = SOURCE_DIR / "cmake" / "sign_executable.py"
SOURCE_DATE = SOURCE_DIR / "cmake" / "source_date_epoch.py"
STAMP_VERIFIED = "Timestamp Server Signature verification: ok"


def verify(exe, root, tsa_root=None):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(root),
                           "-TSA-CAfile", str(tsa_root or root), "-in", str(exe)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


def verified(result):
    return result.returncode == 0 and "Signature verification: ok" in result.stdout


def verified_with_time_stamp(result):
    """The signature and its countersignature both verify. (osslsigncode still calls a
    signature whose time stamp fails "ok", as Windows accepts it until the certificate
    expires: the time stamp's own verdict is a line of its own.)"""
    return verified(result) and STAMP_VERIFIED in result.stdout


def signing_time(result):
    """The signing time among the signature's authenticated attributes, as osslsigncode prints
    it (the first one: a countersignature's comes after it)."""
    return re.search(r"^\s*Signing time: (.*)$", result.stdout, re.MULTILINE).group(1).strip()


def openssl_time(seconds):
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return f"{when:%b} {when.day:2d} {when:%H:%M:%S %Y} GMT"


@pytest.fixture(scope="session")
def source_date(build_dir):
    """The signing time the build used: the source's date."""
    return int((build_dir / "signing-time").read_text(encoding="ascii"))


def test_signature_is_sha256_by_the_test_code_signing_certificate_and_time_stamped(
        setup_exe, authority, source_date):
    result = verify(setup_exe, authority / "root.pem")

    # With the countersignature of the test authority's time-stamp authority, checked against it.
    assert verified_with_time_stamp(result), result.stdout + result.stderr
    assert re.search(r"^Message digest algorithm\s*: SHA256", result.stdout, re.MULTILINE)
    assert "Subject: /CN=Quenwick Test Code Signing" in result.stdout
    assert "Text description: Quenwick Setup" in result.stdout
    assert signing_time(result) == openssl_time(source_date)


@pytest.mark.parametrize("vouching", ["signature", "time stamp"])
def test_another_authority_does_not_vouch_for_it(setup_exe, authority, tmp_path, vouching):
    other = make_authority(tmp_path, "Some Other Authority")
    root = authority / "root.pem"
    result = (verify(setup_exe, other, root) if vouching == "signature"
              else verify(setup_exe, root, other))

    assert not verified_with_time_stamp(result)


def test_sample_payload_uninstaller_is_signed_at_the_source_date(members, authority, tmp_path,
                                                                 source_date):
    uninstaller = tmp_path / "quenwick-uninstall.exe"
    uninstaller.write_bytes(members["quenwick-uninstall.exe"])

    result = verify(uninstaller, authority / "root.pem")

    assert verified(result), result.stdout + result.stderr
    assert "Subject: /CN=Quenwick Test Code Signing" in result.stdout
    assert "Text description: Quenwick Uninstall" in result.stdout
    assert signing_time(result) == openssl_time(source_date)
    # No time stamp: the sample payload is the same bytes on every build of one commit.
    assert STAMP_VERIFIED not in result.stdout


def _offsets(image):
    """Positions of one byte in each part of the file the signature must cover (and in the
    signature itself)."""
    pe = pefile.PE(data=bytes(image), fast_load=True)
    sections = {s.Name.rstrip(b"\0").decode(): s for s in pe.sections}
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
    middle = {name: s.PointerToRawData + s.SizeOfRawData // 2 for name, s in sections.items()}
    return {
        "header": pe.OPTIONAL_HEADER.get_field_absolute_offset("MajorImageVersion"),
        "code": middle[".text"],
        "resources": middle[".rsrc"],
        "last byte before the signature": security.VirtualAddress - 1,
        "signature": security.VirtualAddress + security.Size // 2,
    }


@pytest.mark.parametrize("where", ["header", "code", "resources",
                                   "last byte before the signature", "signature"])
def test_one_changed_byte_breaks_it(setup_exe, authority, tmp_path, where):
    image = bytearray(setup_exe.read_bytes())
    offset = _offsets(image)[where]
    image[offset] ^= 0x01
    changed = tmp_path / "quenwick-setup.exe"
    changed.write_bytes(image)

    assert not verified_with_time_stamp(verify(changed, authority / "root.pem"))


def test_signed_setup_installs_under_wine(clean, setup_exe, serve, members):
    # The setup as the build leaves it: signed and time-stamped.
    assert pefile.PE(str(setup_exe), fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY].Size
    wine = clean
    serve()
    folder = r"C:\Apps\Quenwick Signed"

    result = wine.run(setup_exe, "--silent", "--dir", folder, timeout=300)

    assert result.returncode == 0
    installed = wine.linux_path(folder)
    assert files_in(installed) == ["quenwick-uninstall.exe", "quenwick.exe"]
    for name, data in members.items():
        assert (installed / name).read_bytes() == data, name
    assert reg_values(wine, UNINSTALL_KEY) == expected_entry(folder, members)


def sign(build_dir, authority, folder, *timestamp, signing_time=1700000000):
    """sign_executable.py on a copy of the setup as linked, in `folder`; the result and the
    signed file's path."""
    exe = folder / "quenwick-setup.exe"
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(build_dir / "apps" / "setup" / "src" / "main" / "unsigned" / exe.name, exe)
    result = subprocess.run(
        [sys.executable, str(SIGN), str(exe), str(folder / "unsigned" / exe.name),
         "--description", "Quenwick Setup", "--cert", str(authority / "codesign.pem"),
         "--key", str(authority / "codesign.key"), "--signing-time", str(signing_time),
         *map(str, timestamp)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    return result, exe


def test_signed_bytes_before_the_time_stamp_are_the_same_on_every_signing(build_dir, authority,
                                                                          tmp_path):
    with TimestampServer(authority) as server:
        stamped, exe = sign(build_dir, authority, tmp_path / "stamped", "--timestamp-url",
                            server.url)
        assert server.requests == 1
    plain, plain_exe = sign(build_dir, authority, tmp_path / "plain")

    assert stamped.returncode == 0 and plain.returncode == 0, stamped.stderr + plain.stderr
    assert verified_with_time_stamp(verify(exe, authority / "root.pem"))
    # Time-stamped: the signed bytes before it are kept, and equal a signing without one.
    assert (exe.parent / "unstamped" / exe.name).read_bytes() == plain_exe.read_bytes()
    assert not (plain_exe.parent / "unstamped").exists()
    assert exe.read_bytes() != plain_exe.read_bytes()


@pytest.fixture
def refused_port():
    """A loopback port on which nothing listens: bound, never listening, so that a connection
    is refused for as long as the test holds it."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


@pytest.mark.parametrize("server", ["down", "garbage", "unavailable"])
def test_a_failing_time_stamp_server_fails_the_signing_and_leaves_no_signed_file(
        build_dir, authority, tmp_path, refused_port, server):
    folder = tmp_path / "signing"
    if server == "down":
        result, exe = sign(build_dir, authority, folder, "--timestamp-url",
                           f"http://127.0.0.1:{refused_port}/")
    else:
        with TimestampServer(authority, answer=server) as responder:
            result, exe = sign(build_dir, authority, folder, "--timestamp-url", responder.url)
            assert responder.requests == 1

    assert result.returncode != 0
    assert "did not countersign the signature of quenwick-setup.exe" in result.stderr
    assert "nothing was signed" in result.stderr
    # Only the bytes as linked are left: no signed file under any name.
    assert sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*")) == [
        "unsigned", "unsigned/quenwick-setup.exe"]


@pytest.mark.parametrize("case", ["SOURCE_DATE_EPOCH", "git checkout", "copied source",
                                  "bad SOURCE_DATE_EPOCH"])
def test_signing_time_is_the_source_date(tmp_path, case):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    source = tmp_path / "source"
    source.mkdir()
    if case == "git checkout":
        git_env = {**env, "GIT_COMMITTER_DATE": "@1700000123 +0100",
                   "GIT_AUTHOR_DATE": "@1600000000 +0000"}
        for command in (["init", "-q"], ["-c", "user.name=t", "-c", "user.email=t@example",
                                         "commit", "-q", "--allow-empty", "-m", "t"]):
            subprocess.run(["git", "-C", str(source), *command], env=git_env, check=True)
    elif case == "SOURCE_DATE_EPOCH":
        env["SOURCE_DATE_EPOCH"] = "1700000456"
    elif case == "bad SOURCE_DATE_EPOCH":
        env["SOURCE_DATE_EPOCH"] = "yesterday"
    output = tmp_path / "signing-time"

    result = subprocess.run([sys.executable, str(SOURCE_DATE), str(source), str(output)],
                            env=env, capture_output=True, text=True, timeout=60)

    expected = {"SOURCE_DATE_EPOCH": "1700000456\n", "git checkout": "1700000123\n"}.get(case)
    if expected:
        assert result.returncode == 0, result.stderr
        assert output.read_text() == expected
    else:
        # A source without a date of its own signs at no made-up time.
        assert result.returncode != 0 and not output.exists()
        assert "SOURCE_DATE_EPOCH" in result.stderr
