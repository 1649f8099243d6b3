"""Writes the seed corpora of the fuzz targets into corpus/<target>/ beside this file.

Usage: make_seeds.py

The seeds are checked in; this script shows how they were made and makes them again the same,
byte for byte. Files named regression-* are inputs that once failed and are never touched here.
"""

import io
import zipfile
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"
DATE = (2024, 6, 13, 12, 0, 0)

PROGRAM = b"MZ" + bytes(range(64)) + b"This program cannot be run in DOS mode.\r\n" * 3
UNINSTALLER = b"MZ" + b"\x00" * 40 + b"quenwick-uninstall" * 4


def archive(members, *, comment=b"", streamed=False, zip64=False):
    """A ZIP image made by Python's zipfile; members are (name, bytes, method)."""
    raw = io.BytesIO()

    class Unseekable:
        # zipfile writes data descriptors when it cannot seek back.
        def write(self, data):
            return raw.write(data)

        def flush(self):
            pass

    limit = zipfile.ZIP64_LIMIT
    if zip64:
        zipfile.ZIP64_LIMIT = 16  # every offset past 16 bytes is written the ZIP64 way
    try:
        with zipfile.ZipFile(Unseekable() if streamed else raw, "w") as z:
            for name, data, method in members:
                info = zipfile.ZipInfo(name, DATE)
                info.compress_type = method
                z.writestr(info, data)
            z.comment = comment
    finally:
        zipfile.ZIP64_LIMIT = limit
    return raw.getvalue()


def code_units(text):
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def utf16(units):
    """A command line as the fuzz target reads it: UTF-16 code units, little-endian."""
    return b"".join(unit.to_bytes(2, "little") for unit in units)


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def main():
    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    write("archive", "stored.zip", archive([("quenwick.exe", PROGRAM, stored)]))
    write("archive", "deflated.zip", archive([("quenwick.exe", PROGRAM, deflated),
                                              ("quenwick-uninstall.exe", UNINSTALLER, deflated)]))
    write("archive", "streamed.zip", archive([("quenwick.exe", PROGRAM, deflated),
                                              ("empty", b"", stored)], streamed=True))
    write("archive", "bzip2.zip", archive([("packed.bin", PROGRAM, zipfile.ZIP_BZIP2)]))
    write("archive", "comment.zip", archive([("caf\u00e9/quenwick.exe", UNINSTALLER, stored)],
                                            comment=b"note PK\x05\x06 inside"))
    write("archive", "zip64.zip", archive([("quenwick.exe", PROGRAM, stored)], zip64=True))

    lines = {
        "plain": "setup.exe --silent --no-launch",
        "quoted-program": '"C:\\Program Files\\Quenwick\\setup.exe" --dir "C:\\Apps\\Quenwick" --no-desktop',
        "backslashes": 'setup.exe a\\\\\\"b "c\\\\" d\\\\\\\\"e f" \\\\server\\share\\',
        "doubled-quotes": 'setup.exe "a""b c" "" x',
        "remove-and-dir": "setup.exe --remove --silent --DIR D:\\Q --dir",
        "tabs": "setup.exe\t/S\t-s\t--auto-update --delete-data",
    }
    for name, line in lines.items():
        write("command_line", name, utf16(code_units(line)))
    # An unpaired surrogate in the folder: no text can hold it.
    write("command_line", "surrogate",
          utf16(code_units("setup.exe --dir C:\\") + [0xD800] + code_units(" --silent")))

    urls = {
        "payload": "https://localhost:47448/QuenwickPayload-0.4.48.zip",
        "credentials": "https://user:pa%20ss@Example.COM:8443/a/../b/./c?q=1&r#frag",
        "ipv4": "http://0x7F.1/%2e%2E/x",
        "ipv6": "https://[::ffff:192.168.0.1]:443/",
        "idn": "https://b\u00fccher.example/\u00e9",
        "file": "file:///C|/Apps/../Quenwick/quenwick.exe",
        "file-host": "file://localhost/c:/x",
        "opaque": "mailto:someone@example.com ?subject=hi",
        "non-special": "web+demo:/.//not-a-host/?x#y",
        "backslashes": " \thttps:\\\\example.org\\a\\b \n",
    }
    for name, url in urls.items():
        write("url", name, url)

    # Version texts for the version comparison: up to three texts, separated by NUL bytes.
    versions = {
        "same": ["0.4.48", "0.4.48.0", "0.4.048"],
        "blanks": ["\u00a0 0.4.48\u2003", "0.4.9", "0.10"],
        "suffix": ["0.4.48-beta", "V0.5.0", "V1.0"],
        "signs": ["+1.0", "-1.0", "+"],
        "dots": ["0..48", "0.4.48.", ""],
        "limits": ["18446744073709551615.0", "18446744073709551616", "00000000000000000000001"],
        "digits": ["\u0661.\uff12", "1 2.3", "4\t.5"],
    }
    for name, texts in versions.items():
        write("version", name, "\0".join(texts))

if __name__ == "__main__":
    main()
