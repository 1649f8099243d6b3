"""The release payload recipe, scripts/make-release-payload.py, run as a publisher runs it: the
uninstaller built by the release preset and signed with a PKCS#12 key at the source's date,
time-stamped by a time-stamp server, and packed with the application into an archive whose
every byte is fixed by its members; it prints the size and digest the setup's build takes."""
import hashlib
import os
import re
import subprocess
import sys
import zipfile

import pytest

import payload_archive
from support.build import SOURCE_DIR
from support.product import PAYLOAD_FILE_NAME, VERSION
from support.timestamp_server import TimestampServer

RECIPE = SOURCE_DIR / "scripts" / "make-release-payload.py"

SIGNING_TIME = 1700000000  # Nov 14 22:13:20 2023 GMT


@pytest.fixture(scope="module")
def recipe(build_dir, support_dir, tmp_path_factory):
    """One run of the recipe with the test authority's code-signing key as the publisher's and
    its time-stamp authority as the issuer's time-stamp server; its output, the payload and the
    stand-in application it packed."""
    authority = build_dir / "test-authority"
    folder = tmp_path_factory.mktemp("release-payload")
    password = folder / "publisher.p12.password"
    password.write_text("publisher's secret\n", encoding="ascii")
    p12 = folder / "publisher.p12"
    subprocess.run(["openssl", "pkcs12", "-export", "-in", str(authority / "codesign.pem"),
                    "-inkey", str(authority / "codesign.key"),
                    "-certfile", str(authority / "root.pem"), "-name", "Publisher",
                    "-out", str(p12), "-passout", f"file:{password}"], check=True)
    program = support_dir / "standin_app.exe"
    out = folder / PAYLOAD_FILE_NAME
    env = {**os.environ, "SOURCE_DATE_EPOCH": str(SIGNING_TIME), "CMAKE_BUILD_PARALLEL_LEVEL": "4"}
    env.pop("QUENWICK_SIGNING_PASSWORD", None)
    with TimestampServer(authority) as server:
        result = subprocess.run(
            [sys.executable, str(RECIPE), "--program", str(program), "--pkcs12", str(p12),
             "--password-file", str(password), "--timestamp-url", server.url,
             "--build", str(folder / "build"), "--out", str(out)],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=3000)
        requests = server.requests
    assert result.returncode == 0, result.stdout + result.stderr
    assert requests == 1
    return result, out, program.read_bytes()


def test_prints_the_size_and_digest_of_the_payload_it_wrote(recipe):
    result, out, _ = recipe
    printed = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    image = out.read_bytes()

    assert printed["payload"] == str(out)
    assert int(printed["size"]) == len(image)
    assert re.fullmatch(r"[0-9a-f]{64}", printed["sha256"])
    assert printed["sha256"] == hashlib.sha256(image).hexdigest()
    # The stand-in is not the real application: the setup's build would refuse this size, and
    # the recipe says so (as it says that the application carries no signature).
    assert f"the setup {VERSION} expects a payload of 24,553,884 bytes" in result.stderr
    assert "carries no Authenticode signature" in result.stderr


def test_archive_is_fixed_by_its_members(recipe):
    _, out, program = recipe
    image = out.read_bytes()
    with zipfile.ZipFile(out) as archive:
        infos = archive.infolist()
        members = [(i.filename, archive.read(i)) for i in infos]

    assert [name for name, _ in members] == ["quenwick.exe", "quenwick-uninstall.exe"]
    assert members[0][1] == program
    for info in infos:
        assert (info.date_time, info.create_system, info.external_attr, info.compress_type) == (
            payload_archive.TIMESTAMP, 0, 0x20, zipfile.ZIP_DEFLATED), info.filename
    # Packed again from the same members: the same bytes.
    assert payload_archive.pack(members) == image


def test_uninstaller_is_signed_with_the_publisher_key_at_the_source_date_and_time_stamped(
        recipe, build_dir, tmp_path):
    _, out, _ = recipe
    uninstaller = tmp_path / "quenwick-uninstall.exe"
    with zipfile.ZipFile(out) as archive:
        uninstaller.write_bytes(archive.read("quenwick-uninstall.exe"))
    root = build_dir / "test-authority" / "root.pem"

    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(root), "-TSA-CAfile",
                             str(root), "-in", str(uninstaller)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    assert result.returncode == 0 and "Signature verification: ok" in result.stdout, (
        result.stdout + result.stderr)
    assert "Timestamp Server Signature verification: ok" in result.stdout
    assert "Subject: /CN=Quenwick Test Code Signing" in result.stdout
    assert "Text description: Quenwick Uninstall" in result.stdout
    assert re.search(r"^\s*Signing time: Nov 14 22:13:20 2023 GMT$", result.stdout, re.MULTILINE)
