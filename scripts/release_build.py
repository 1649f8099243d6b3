"""Release builds of quenwick-setup.exe for the scripts that need one (the reproducibility check,
the size benchmark, the manifest): the release preset with the sample payload of the default
build and a throwaway signing key from the default build's test authority.

A real release names the real payload file and the publisher's PKCS#12 key instead (README,
"Release build").
"""
import os
import secrets
import shutil
import subprocess
from pathlib import Path

import source_tree  # first: cmake/ and the support package on the import path
import source_date_epoch
from support.product import PAYLOAD_FILE_NAME

ROOT = source_tree.ROOT

DEFAULT_BUILD = ROOT / "build" / "default"
SAMPLE_PAYLOAD = DEFAULT_BUILD / "payload" / PAYLOAD_FILE_NAME
EXE = Path("apps") / "setup" / "src" / "main" / "quenwick-setup.exe"
UNINSTALLER = Path("apps") / "uninstall" / "quenwick-uninstall.exe"


def unsigned(program):
    """The bytes as linked, kept beside a signed program."""
    return program.parent / "unsigned" / program.name


def signed_before_time_stamp(program):
    """The signed bytes that two builds with one key share: the program itself, or when its
    signature is time-stamped, the copy the signing step kept before the time stamp."""
    unstamped = program.parent / "unstamped" / program.name
    return unstamped if unstamped.exists() else program


def run(*args, cwd=ROOT, env=None, umask=None, quiet=True):
    subprocess.run([str(a) for a in args], cwd=cwd, env=env, check=True,
                   stdout=subprocess.DEVNULL if quiet else None,
                   preexec_fn=None if umask is None else lambda: os.umask(umask))


def sample_payload():
    """The default build's sample payload, built when missing (with the test authority)."""
    if not (DEFAULT_BUILD / "build.ninja").exists():
        run("cmake", "--preset", "default")
    run("cmake", "--build", "--preset", "default", "--target", "quenwick_sample_payload")
    return SAMPLE_PAYLOAD


def test_signing_key():
    """A PKCS#12 file of the default build's test code-signing certificate and a file holding
    its password, both beside the test authority's own keys; made once."""
    authority = DEFAULT_BUILD / "test-authority"
    p12, password_file = authority / "codesign.p12", authority / "codesign.p12.password"
    if not (p12.exists() and password_file.exists()):
        password_file.write_text(secrets.token_hex(16) + "\n", encoding="ascii")
        run("openssl", "pkcs12", "-export", "-in", authority / "codesign.pem",
            "-inkey", authority / "codesign.key", "-certfile", authority / "root.pem",
            "-name", "Quenwick Test Code Signing", "-out", p12,
            "-passout", f"file:{password_file}")
    return p12, password_file


def export_sources(dest):
    """The clone's files as they are in the working tree (tracked and new, not ignored) copied
    to `dest`: the source of one build, away from every other build tree."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=ROOT, check=True, capture_output=True).stdout.split(b"\0")
    dest = Path(dest)
    for name in sorted({n.decode() for n in listed if n}):
        source = ROOT / name
        if source.is_file():
            target = dest / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)
    return dest


def build_release(source, payload, p12, password_file=None, env=None, umask=None,
                  targets=("quenwick_setup",)):
    """Configures the release preset in `source` (its build/release) with `payload` and the
    signing key, then builds `targets`. Without `password_file` the password must be in the
    environment (QUENWICK_SIGNING_PASSWORD). Returns the build folder.

    The build keeps the default payload URL, on this machine's local server: it is the release
    form built locally (QUENWICK_RELEASE off), which a published release never is."""
    settings = [f"-DQUENWICK_PAYLOAD_FILE={payload}", f"-DQUENWICK_SIGNING_PKCS12={p12}",
                f"-DQUENWICK_SIGNING_PASSWORD_FILE={password_file or ''}",
                "-DQUENWICK_RELEASE=OFF"]
    run("cmake", "--preset", "release", *settings, cwd=source, env=env, umask=umask)
    run("cmake", "--build", "--preset", "release", "--target", *targets, cwd=source, env=env,
        umask=umask)
    return Path(source) / "build" / "release"


def environment(**changes):
    """The environment of a build away from this clone: no signing password unless given, and
    the source's date of this clone (a copied source folder has none of its own)."""
    env = dict(os.environ)
    env.pop("QUENWICK_SIGNING_PASSWORD", None)
    env["SOURCE_DATE_EPOCH"] = str(source_date_epoch.source_date(ROOT))
    env.update(changes)
    return env
