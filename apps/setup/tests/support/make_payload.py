#!/usr/bin/python3
"""The sample payload: a ZIP archive with the stand-in application as quenwick.exe and the
project's uninstaller (signed by the build, as a release's is) as quenwick-uninstall.exe, of
exactly the size the setup expects.

The program member is the stand-in with an overlay of pseudo-random bytes appended (a program
file may carry data after its image; Windows loads only the image), so that one member is large
and deflated, as the real application is. The archive is packed as the release payload is
(scripts/payload_archive.py: members in a fixed order, fixed times, attributes and compression)
and the overlay is derived from a fixed seed, so it is deterministic. An archive comment of a
few bytes takes up the last difference to the exact size.

    make_payload.py --program standin_app.exe --uninstaller quenwick-uninstall.exe
                    --out QuenwickPayload-<version>.zip [--size N] [--digest FILE]

Prints "size=N" and "sha256=HEX"; with --digest also writes the digest (64 lower-case
hexadecimal digits) to FILE. Tests import build_archive and build_payload.
"""
import argparse
import hashlib
import sys
import zipfile
from pathlib import Path

import payload_archive

PAYLOAD_SIZE = 24_553_884
OVERLAY_SEED = b"Quenwick sample payload overlay"
MAX_COMMENT = 1024


def build_archive(members, comment=b"", compression=zipfile.ZIP_DEFLATED):
    """A ZIP image of (name, bytes) members in the given order, deterministic."""
    return payload_archive.pack(members, comment, compression)


def overlay(length):
    # An extendable-output hash: every length is a prefix of the longer ones.
    return hashlib.shake_256(OVERLAY_SEED).digest(length)


def build_payload(program, uninstaller, size=PAYLOAD_SIZE):
    """The payload archive with `program` padded so that the archive has exactly `size` bytes."""
    def archive(pad, comment=b""):
        return build_archive([("quenwick.exe", program + overlay(pad)),
                              ("quenwick-uninstall.exe", uninstaller)], comment)

    pad = max(0, size - len(archive(0)))
    for _ in range(12):
        image = archive(pad)
        missing = size - len(image)
        if missing == 0:
            return image
        if 0 < missing <= MAX_COMMENT:
            image = archive(pad, b" " * missing)
            if len(image) == size:
                return image
        # Deflate adds a few bytes per block of incompressible data: aim a little short.
        pad = max(0, pad + missing - 8)
    raise SystemExit(f"couldn't make a payload of exactly {size} bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--uninstaller", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--size", type=int, default=PAYLOAD_SIZE)
    parser.add_argument("--digest", type=Path)
    args = parser.parse_args()

    image = build_payload(args.program.read_bytes(), args.uninstaller.read_bytes(), args.size)
    digest = hashlib.sha256(image).hexdigest()
    args.out.parent.mkdir(parents=True, exist_ok=True)
    temporary = args.out.with_name(args.out.name + ".part")
    temporary.write_bytes(image)
    temporary.replace(args.out)
    if args.digest:
        args.digest.write_text(digest + "\n")
    print(f"size={len(image)}")
    print(f"sha256={digest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
