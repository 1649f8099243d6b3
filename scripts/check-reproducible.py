#!/usr/bin/python3
"""Two independent builds of this source must give the same executables, signed as well as
unsigned.

Default: copies the clone's files to two folders of different names and depths and builds the
release preset in each (the sample payload of the default build as QUENWICK_PAYLOAD_FILE, a
throwaway key of the default build's test authority as the signing key), one after the other,
so that they differ in source path, build path, time, time zone, locale and umask. Both sign at
the source's date (SOURCE_DATE_EPOCH, or this clone's commit time) and without a time stamp.

--twin-of BUILD (the cheaper form the test command uses): builds one copy of the executable and
the sample payload of an existing build tree, with that tree's settings (payload URL and file or
digest, root certificates, flags) and its test authority's key and signing time, in a copied
source folder, and compares them with the tree's own. Two independent builds all the same, at
the cost of one; the default build is not stripped, so its symbol table is compared too.

Then:
1. the unsigned programs (unsigned/<name>, the bytes as linked) are compared byte for byte; a
   difference is shown by PE header field and section;
2. the signed programs are compared whole. A time stamp differs on every run (it records when it
   was made), so a time-stamped program is compared as signed before its time stamp
   (unstamped/<name>, kept by the signing step); the builds here make none themselves;
3. the sample payloads (--twin-of) are compared whole: their uninstallers are signed;
4. each signed setup verifies against its test authority (osslsigncode verify, with its time
   stamp if it has one), and the first one with its signature removed (osslsigncode
   remove-signature) equals the second one's unsigned bytes: what anyone can do with a
   published setup and their own build.

Prints what it compared; exit code 1 when the bytes differ or a check fails.

    scripts/check-reproducible.py [--payload FILE] [--twin-of BUILD] [--keep]
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pefile

import source_tree  # noqa: F401 (first: the support package on the import path)
import release_build
from release_build import EXE, UNINSTALLER, signed_before_time_stamp, unsigned
from support.product import PAYLOAD_FILE_NAME

PAYLOAD = Path("payload") / PAYLOAD_FILE_NAME


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def describe_difference(a, b):
    """Where two executables differ: header fields, then sections, then the first offsets."""
    lines = []
    pa, pb = pefile.PE(str(a), fast_load=True), pefile.PE(str(b), fast_load=True)
    for header in ("FILE_HEADER", "OPTIONAL_HEADER"):
        ha, hb = getattr(pa, header), getattr(pb, header)
        for field in ha.__keys__:
            name = field[0]
            if getattr(ha, name) != getattr(hb, name):
                lines.append(f"  {header}.{name}: {getattr(ha, name)!r} / {getattr(hb, name)!r}")
    sections_a = {s.Name.rstrip(b"\0").decode(): s for s in pa.sections}
    sections_b = {s.Name.rstrip(b"\0").decode(): s for s in pb.sections}
    for name in sorted(set(sections_a) | set(sections_b)):
        sa, sb = sections_a.get(name), sections_b.get(name)
        if sa is None or sb is None:
            lines.append(f"  section {name}: only in {'the first' if sb is None else 'the second'}")
        elif sa.get_data() != sb.get_data():
            lines.append(f"  section {name}: {sa.SizeOfRawData:,} / {sb.SizeOfRawData:,} bytes, "
                         f"contents differ")
    da, db = Path(a).read_bytes(), Path(b).read_bytes()
    offsets = [i for i in range(min(len(da), len(db))) if da[i] != db[i]]
    lines.append(f"  {len(offsets):,} differing bytes at equal offsets (sizes {len(da):,} / "
                 f"{len(db):,}); first at {', '.join(hex(o) for o in offsets[:8])}")
    return "\n".join(lines)


def same_after_removal(removed, unsigned):
    """Whether a file with its signature removed is `unsigned`. A file whose length is not a
    multiple of 8 (an unstripped one: its symbol table ends anywhere) was padded with zeros
    before the signature; the padding stays, and the PE checksum is that of the padded file. A
    stripped file, whose sections end on 512-byte boundaries, comes back byte for byte."""
    padding = removed[len(unsigned):]
    if not padding:
        return removed == unsigned
    checksum = pefile.PE(data=unsigned, fast_load=True).OPTIONAL_HEADER.get_field_absolute_offset(
        "CheckSum")

    def without_checksum(data):
        return data[:checksum] + data[checksum + 4:]

    return (len(padding) < 8 and not any(padding)
            and without_checksum(removed[:len(unsigned)]) == without_checksum(unsigned))


def verify(exe, root):
    """Whether the signature (and its time stamp, if any) verifies against `root`; and whether
    it is time-stamped."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(root),
                             "-TSA-CAfile", str(root), "-in", str(exe)],
                            capture_output=True, text=True)
    stamped = "Timestamp Server Signature verification: ok" in result.stdout
    # osslsigncode calls a signature "ok" whose time stamp fails; that fails here.
    ok = (result.returncode == 0 and "Signature verification: ok" in result.stdout
          and "Timestamp Server Signature verification: failed" not in result.stdout)
    return ok, stamped


def cache_value(build, name):
    text = (Path(build) / "CMakeCache.txt").read_text(encoding="utf-8")
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return found.group(1) if found else ""


def release_pair(work, payload):
    """Two release builds; their build folders, the pairs of files to compare and the root that
    verifies their signatures."""
    p12, password_file = release_build.test_signing_key()
    sources = [work / "a", work / "second build" / "in a deeper folder" / "quenwick"]
    # The first build reads the password from a file, the second from the environment.
    environments = [
        release_build.environment(TZ="UTC", LC_ALL="C"),
        release_build.environment(TZ="Pacific/Kiritimati", LC_ALL="C.UTF-8",
                                  QUENWICK_SIGNING_PASSWORD=password_file.read_text().strip()),
    ]
    builds = []
    for i, (source, env) in enumerate(zip(sources, environments)):
        release_build.export_sources(source)
        print(f"build {i + 1}: release preset in {source}", flush=True)
        builds.append(release_build.build_release(
            source, payload, p12, password_file if i == 0 else None, env=env,
            umask=0o077 if i else 0o022, targets=("quenwick_setup", "quenwick_uninstall")))
    pairs = [(f"{name} {form}", *[where(b / program) for b in builds])
             for program, name in ((EXE, "setup"), (UNINSTALLER, "uninstaller"))
             for form, where in (("unsigned", unsigned), ("signed", signed_before_time_stamp))]
    return builds, pairs, release_build.DEFAULT_BUILD / "test-authority" / "root.pem"


def twin(work, original, payload):
    """A second build of the executable and the sample payload of `original` with its settings,
    key and signing time; the two build folders, the pairs of files to compare and the root that
    verifies both signatures."""
    original = Path(original).resolve()
    source = work / "twin of" / original.name / "quenwick"
    release_build.export_sources(source)
    build = source / "build" / "default"
    # The same test authority: the same signing key and certificate (configure keeps them).
    shutil.copytree(original / "test-authority", build / "test-authority")
    settings = [f"-D{name}={cache_value(original, name)}"
                for name in ("QUENWICK_PAYLOAD_URL", "QUENWICK_PAYLOAD_SHA256",
                             "QUENWICK_ROOT_CERTS", "CMAKE_CXX_FLAGS_RELEASE",
                             "CMAKE_EXE_LINKER_FLAGS", "QUENWICK_STRIP", "QUENWICK_TEST_SIGNING",
                             "QUENWICK_SIGNING_PKCS12", "QUENWICK_SIGNING_PASSWORD_FILE")]
    payload = Path(cache_value(original, "QUENWICK_PAYLOAD_FILE") or payload)
    signing_time = (original / "signing-time").read_text(encoding="ascii").strip()
    password = {"QUENWICK_SIGNING_PASSWORD": os.environ["QUENWICK_SIGNING_PASSWORD"]} if (
        "QUENWICK_SIGNING_PASSWORD" in os.environ) else {}
    env = release_build.environment(TZ="Pacific/Kiritimati", LC_ALL="C.UTF-8",
                                    SOURCE_DATE_EPOCH=signing_time, **password)
    print(f"build 1: {original}\nbuild 2: default preset in {source}", flush=True)
    release_build.run("cmake", "--preset", "default", *settings,
                      f"-DQUENWICK_PAYLOAD_FILE={payload}", "-DQUENWICK_TEST_TIMESTAMP=OFF",
                      cwd=source, env=env, umask=0o077)
    release_build.run("cmake", "--build", "--preset", "default", "--target", "quenwick_setup",
                      "quenwick_sample_payload", cwd=source, env=env, umask=0o077)
    builds = [original, build]
    pairs = [("setup unsigned", *[unsigned(b / EXE) for b in builds]),
             ("setup signed", *[signed_before_time_stamp(b / EXE) for b in builds])]
    if cache_value(original, "QUENWICK_TIMESTAMP_URL"):
        # Its uninstaller carries a time stamp of a real server, made on every build.
        print("sample payload: not compared (its uninstaller is time-stamped)")
    else:
        pairs.append(("sample payload", *[b / PAYLOAD for b in builds]))
    return builds, pairs, original / "test-authority" / "root.pem"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--payload", type=Path, help="payload file (default: the sample payload)")
    parser.add_argument("--twin-of", type=Path, metavar="BUILD",
                        help="compare a second build with this build tree's executable")
    parser.add_argument("--keep", action="store_true", help="keep the build folders")
    args = parser.parse_args()

    if args.twin_of:
        # The tree as this source and commit build it (the signing time follows the commit).
        release_build.run("cmake", "--build", str(args.twin_of), "--target", "quenwick_setup",
                          "quenwick_sample_payload")
    payload = (args.payload or release_build.sample_payload()).resolve()
    work = Path(tempfile.mkdtemp(prefix="quenwick-reproducible-"))
    try:
        if args.twin_of:
            builds, pairs, root = twin(work, args.twin_of, payload)
        else:
            builds, pairs, root = release_pair(work, payload)

        same = True
        for what, first, second in pairs:
            equal = first.read_bytes() == second.read_bytes()
            print(f"{what}: {first.stat().st_size:,} / {second.stat().st_size:,} bytes, SHA-256 "
                  f"{sha256(first)}{'' if equal else ' / ' + sha256(second)}: "
                  f"{'identical' if equal else 'DIFFERENT'}")
            if not equal and first.suffix == ".exe":
                print(describe_difference(first, second))
            same &= equal

        signed = [b / EXE for b in builds]
        checks = [verify(exe, root) for exe in signed]
        verified = all(ok for ok, _ in checks)
        print(f"signatures verify against the test authority: {'yes' if verified else 'NO'} "
              f"(time-stamped: {', '.join('yes' if s else 'no' for _, s in checks)})")
        stripped = work / "signature-removed.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed[0]),
                        "-out", str(stripped)], check=True, capture_output=True)
        matches = same_after_removal(stripped.read_bytes(), unsigned(signed[1]).read_bytes())
        print(f"build 1 with its signature removed equals build 2 unsigned: "
              f"{'yes' if matches else 'NO'}")
        return 0 if same and verified and matches else 1
    finally:
        if args.keep:
            print(f"kept: {work}")
        else:
            subprocess.run(["rm", "-rf", str(work)], check=False)


if __name__ == "__main__":
    sys.exit(main())
