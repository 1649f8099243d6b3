"""The build's conversion of a PEM root set into the embedded DER form (cmake/pem_to_der.py)."""
import base64
import subprocess
import sys
from pathlib import Path

import pytest

from support.build import SOURCE_DIR

CONVERTER = SOURCE_DIR / "cmake" / "pem_to_der.py"
PUBLIC_ROOTS = Path("/etc/ssl/certs/ca-certificates.crt")


def convert(tmp_path, pem):
    source, target = tmp_path / "roots.pem", tmp_path / "roots.der"
    source.write_bytes(pem)
    result = subprocess.run([sys.executable, str(CONVERTER), str(source), str(target)],
                            capture_output=True, text=True)
    return result, target


def openssl_certificates(path):
    """Each certificate of a PEM file as openssl parses and re-encodes it, in order."""
    text = subprocess.run(["openssl", "storeutl", "-certs", str(path)], check=True,
                          capture_output=True, text=True).stdout
    blocks = text.split("-----BEGIN CERTIFICATE-----")[1:]
    return [base64.b64decode(block.split("-----END CERTIFICATE-----")[0]) for block in blocks]


def test_public_root_set_is_kept_whole_and_in_order(tmp_path):
    # The release setting: every certificate of Debian's bundle, byte for byte as openssl reads
    # it, in the bundle's order, and nothing else.
    expected = openssl_certificates(PUBLIC_ROOTS)
    pem = PUBLIC_ROOTS.read_bytes()
    assert len(expected) == pem.count(b"-----BEGIN CERTIFICATE-----") > 100

    result, target = convert(tmp_path, pem)

    assert result.returncode == 0, result.stderr
    assert target.read_bytes() == b"".join(expected)


def test_text_around_the_blocks_is_ignored(tmp_path):
    der = openssl_certificates(PUBLIC_ROOTS)[:2]
    pem = PUBLIC_ROOTS.read_bytes().split(b"-----END CERTIFICATE-----")
    two = b"-----END CERTIFICATE-----".join(pem[:2]) + b"-----END CERTIFICATE-----\n"
    noisy = (b"# Issuer: a comment\r\n" + two.replace(b"\n", b"\r\n")
             + b"-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n")

    result, target = convert(tmp_path, noisy)

    assert result.returncode == 0, result.stderr
    assert target.read_bytes() == b"".join(der)


@pytest.mark.parametrize("pem, error", [
    (b"-----BEGIN CERTIFICATE-----\nMAMCAQE=\n", "certificate 1 is unterminated"),
    (b"-----BEGIN CERTIFICATE-----\nMAMC*QE=\n-----END CERTIFICATE-----\n",
     "certificate 1 has invalid base64"),
    # 30 03 02 01 01 followed by a stray byte: not exactly one DER element.
    (b"-----BEGIN CERTIFICATE-----\nMAMCAQEA\n-----END CERTIFICATE-----\n",
     "certificate 1 is not one DER certificate"),
    (b"-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n"
     b"-----BEGIN CERTIFICATE-----\nMAQCAQE=\n-----END CERTIFICATE-----\n",
     "certificate 2 is not one DER certificate"),
    (b"# nothing but a comment\n", "no certificate"),
])
def test_damaged_or_empty_files_fail_the_build(tmp_path, pem, error):
    result, target = convert(tmp_path, pem)

    assert result.returncode != 0
    assert error in result.stderr
    assert not target.exists()
