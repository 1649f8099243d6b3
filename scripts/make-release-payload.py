#!/usr/bin/python3
"""The release payload: the application and the project's uninstaller, signed with the
publisher's key, packed into QuenwickPayload-<version>.zip the same way on every run.

1. Builds quenwick-uninstall.exe with the release preset in a build tree of its own (BUILD), and
   the build signs it as it signs the setup: with the publisher's PKCS#12 key, at the source's
   date (SOURCE_DATE_EPOCH, else the commit's time), and time-stamped through --timestamp-url.
2. Packs the application (as given: its own build signs it) and the signed uninstaller with
   scripts/payload_archive.py: fixed member order, times, attributes and compression.
3. Prints the archive's size and SHA-256 digest. The setup's release build takes the file
   (-DQUENWICK_PAYLOAD_FILE), checks the size against the one the setup expects and embeds the
   digest.

Without a time stamp the payload is the same bytes from every run with the same key and source;
with one, everything but the uninstaller's time stamp is.

    scripts/make-release-payload.py --program quenwick.exe --pkcs12 publisher.p12
        [--password-file FILE] [--timestamp-url URL] [--build build/release-payload] [--out FILE]

Without --password-file the key's password comes from the environment variable
QUENWICK_SIGNING_PASSWORD, as for the setup's release build.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
from pathlib import Path

import pefile

import source_tree  # first: the support package on the import path
import payload_archive
from support.product import PAYLOAD_FILE_NAME, VERSION

ROOT = source_tree.ROOT
UNINSTALLER = Path("apps") / "uninstall" / "quenwick-uninstall.exe"
SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]


def expected_size():
    text = (ROOT / "cmake" / "QuenwickPayloadConfig.cmake").read_text(encoding="utf-8")
    return int(re.search(r"set\(QUENWICK_EXPECTED_PAYLOAD_SIZE (\d+)\)", text).group(1))


def signed(image):
    return pefile.PE(data=image, fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY].Size > 0


def build_uninstaller(build, pkcs12, password_file, timestamp_url):
    """Configures the release preset in `build` and builds the signed uninstaller in it. Only
    the uninstaller is built there: that tree expects no payload (the sample payload's settings)
    and downloads from nowhere (QUENWICK_RELEASE off), since its setup is never built."""
    settings = [f"-DQUENWICK_SIGNING_PKCS12={Path(pkcs12).resolve()}",
                f"-DQUENWICK_SIGNING_PASSWORD_FILE={Path(password_file).resolve() if password_file else ''}",
                f"-DQUENWICK_TIMESTAMP_URL={timestamp_url or ''}",
                "-DQUENWICK_SAMPLE_PAYLOAD=ON", "-DQUENWICK_RELEASE=OFF"]
    for command in (["cmake", "--preset", "release", "-B", str(build), *settings],
                    ["cmake", "--build", str(build), "--target", "quenwick_uninstall"]):
        result = subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.exit(f"make-release-payload.py: {' '.join(command[:3])} failed:\n"
                     f"{result.stdout.strip()}")
    return Path(build) / UNINSTALLER


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, type=Path,
                        help="the application, quenwick.exe, as its own build made and signed it")
    parser.add_argument("--pkcs12", required=True, type=Path,
                        help="the publisher's PKCS#12 file (key and certificate chain)")
    parser.add_argument("--password-file", type=Path,
                        help="its password (default: the variable QUENWICK_SIGNING_PASSWORD)")
    parser.add_argument("--timestamp-url", help="the RFC 3161 time-stamp server of the key's issuer")
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "release-payload")
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    out = args.out or build / PAYLOAD_FILE_NAME

    for path in (args.program, args.pkcs12, args.password_file):
        if path is not None and not path.is_file():
            sys.exit(f"make-release-payload.py: no such file: {path}")
    if not args.password_file and "QUENWICK_SIGNING_PASSWORD" not in os.environ:
        sys.exit("make-release-payload.py: the key needs its password: give --password-file or "
                 "set QUENWICK_SIGNING_PASSWORD")
    if not args.timestamp_url:
        print("warning: no --timestamp-url: the uninstaller's signature carries no time stamp and "
              "stops verifying when the signing certificate expires", file=sys.stderr)

    program = args.program.read_bytes()
    if not signed(program):
        print(f"warning: {args.program} carries no Authenticode signature", file=sys.stderr)
    uninstaller_path = build_uninstaller(build, args.pkcs12, args.password_file,
                                         args.timestamp_url)
    uninstaller = uninstaller_path.read_bytes()
    if not signed(uninstaller):
        sys.exit(f"make-release-payload.py: {uninstaller_path} is not signed")

    image = payload_archive.pack(list(zip(payload_archive.MEMBERS, (program, uninstaller))))
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_name(out.name + ".partial")
    partial.write_bytes(image)
    partial.replace(out)
    print(f"payload={out}")
    print(f"uninstaller={uninstaller_path}")
    print(f"size={len(image)}")
    print(f"sha256={hashlib.sha256(image).hexdigest()}")
    if len(image) != expected_size():
        print(f"warning: the setup {VERSION} expects a payload of {expected_size():,} bytes, and "
              f"its release build refuses this one of {len(image):,}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
