"""The built executable's Authenticode signature: made by the build with the test authority's
code-signing certificate, checked with osslsigncode, broken by any changed byte, and the signed
program installs under Wine."""
import re
import subprocess

import pefile
import pytest

from installation import UNINSTALL_KEY, expected_entry, files_in, reg_values
from test_authority import make_authority

SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]


def verify(exe, root):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(root), "-in", str(exe)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


def verified(result):
    return result.returncode == 0 and "Signature verification: ok" in result.stdout


def test_signature_is_sha256_by_the_test_code_signing_certificate(setup_exe, authority):
    result = verify(setup_exe, authority / "root.pem")

    assert verified(result), result.stdout + result.stderr
    assert re.search(r"^Message digest algorithm\s*: SHA256", result.stdout, re.MULTILINE)
    assert "Subject: /CN=Quenwick Test Code Signing" in result.stdout
    assert "Text description: Quenwick Setup" in result.stdout


def test_another_authority_does_not_vouch_for_it(setup_exe, tmp_path):
    result = verify(setup_exe, make_authority(tmp_path, "Some Other Authority"))

    assert not verified(result)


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

    assert not verified(verify(changed, authority / "root.pem"))


def test_signed_setup_installs_under_wine(clean, setup_exe, serve, members):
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
