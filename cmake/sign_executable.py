#!/usr/bin/python3
"""Signs a freshly linked executable with Authenticode (SHA-256) using Debian's osslsigncode.

The linked file is first kept as it is in UNSIGNED (the bytes two builds of one commit must
share), then signed from there into EXE. The signing time is the source's date (--signing-time,
or the file --signing-time-file names, which cmake/source_date_epoch.py writes), never the
clock's: RSA signatures are deterministic, so two builds with the same key give the same signed
bytes.

With --timestamp-url the signature is then countersigned by that RFC 3161 time-stamp server, so
that it stays valid after the certificate expires; with --test-timestamp-authority DIR by a
local time-stamp authority of the test authority in DIR (apps/setup/tests/support/
timestamp_server.py), started on a free loopback port for this step and stopped after it. A
time stamp differs on every run, so the signed bytes before it are kept as unstamped/<name>
beside EXE: those are what two builds share.

A time-stamp server that cannot be reached, refuses, or answers with anything but a time stamp
fails the step: a configured time stamp is never silently left out. On any failure EXE is
removed (and its unstamped copy), so that the next build links and signs again rather than
leaving an unsigned or unstamped file under the final name.

    sign_executable.py EXE UNSIGNED --description TEXT [--osslsigncode PATH]
        (--cert PEM --key KEY | --pkcs12 FILE [--password-file FILE])
        (--signing-time SECONDS | --signing-time-file FILE)
        [--timestamp-url URL | --test-timestamp-authority DIR]

The PKCS#12 password is read from --password-file, or else from the environment variable
QUENWICK_SIGNING_PASSWORD; it is handed to osslsigncode through a pipe and written nowhere.
"""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

PASSWORD_VARIABLE = "QUENWICK_SIGNING_PASSWORD"
# The content type of an RFC 3161 TSTInfo (1.2.840.113549.1.9.16.1.4) as DER: every time-stamp
# token carries it, and a signature without one does not.
TSTINFO_OID = bytes.fromhex("060b2a864886f70d0109100104")
# A bound for a time-stamp server that accepts the connection and never answers.
TIMESTAMP_SECONDS = 300


def fail(exe, message):
    exe.unlink(missing_ok=True)
    (exe.parent / "unstamped" / exe.name).unlink(missing_ok=True)
    sys.exit(f"sign_executable.py: {message}")


def output_of(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace").strip()


def signing_time(args, exe):
    text = str(args.signing_time) if args.signing_time is not None else ""
    if args.signing_time_file:
        try:
            text = Path(args.signing_time_file).read_text(encoding="ascii").strip()
        except OSError as error:
            fail(exe, f"the signing time is missing ({error})")
    if not text.isdigit():
        fail(exe, f"the signing time must be seconds since 1970: {text!r}")
    return text


def countersign(args, exe, signed, stamped, url, server_name):
    """Adds the time stamp of `url` to `signed` as `stamped`; fails the step unless the result
    carries a time-stamp token."""
    command = [args.osslsigncode, "add", "-h", "sha256", "-ts", url,
               "-in", str(signed), "-out", str(stamped)]
    env = dict(os.environ)
    if args.test_timestamp_authority:
        # The local authority is on loopback: never through a proxy.
        env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost"
    why = None
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                timeout=TIMESTAMP_SECONDS)
        if result.returncode != 0:
            why = output_of(result)
        elif not stamped.exists() or (stamped.read_bytes().count(TSTINFO_OID)
                                      <= signed.read_bytes().count(TSTINFO_OID)):
            why = "osslsigncode reported success, but the signature carries no time stamp"
    except subprocess.TimeoutExpired:
        why = f"no answer within {TIMESTAMP_SECONDS} s"
    if why is not None:
        signed.unlink(missing_ok=True)
        stamped.unlink(missing_ok=True)
        fail(exe, f"the time-stamp server {server_name} did not countersign the signature of "
                  f"{exe.name}, so nothing was signed (without its time stamp the signature "
                  f"would stop verifying when the certificate expires):\n{why}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", type=Path)
    parser.add_argument("unsigned", type=Path)
    parser.add_argument("--description", required=True)
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--pkcs12")
    parser.add_argument("--password-file")
    time = parser.add_mutually_exclusive_group(required=True)
    time.add_argument("--signing-time", type=int)
    time.add_argument("--signing-time-file", type=Path)
    stamp = parser.add_mutually_exclusive_group()
    stamp.add_argument("--timestamp-url")
    stamp.add_argument("--test-timestamp-authority", type=Path)
    args = parser.parse_args()
    exe, unsigned = args.exe, args.unsigned
    unstamped = exe.parent / "unstamped" / exe.name

    unsigned.parent.mkdir(parents=True, exist_ok=True)
    partial = unsigned.with_name(unsigned.name + ".partial")
    shutil.copyfile(exe, partial)
    shutil.copymode(exe, partial)
    partial.replace(unsigned)

    command = [args.osslsigncode, "sign", "-h", "sha256", "-n", args.description,
               "-time", signing_time(args, exe)]
    password = None
    if args.pkcs12:
        command += ["-pkcs12", args.pkcs12]
        if args.password_file:
            command += ["-readpass", args.password_file]
        elif PASSWORD_VARIABLE in os.environ:
            command += ["-readpass", "/dev/stdin"]
            password = os.environ[PASSWORD_VARIABLE].encode()
        else:
            fail(exe, f"the PKCS#12 file {args.pkcs12} needs its password: set "
                      f"QUENWICK_SIGNING_PASSWORD_FILE or the environment variable {PASSWORD_VARIABLE}")
    elif args.cert and args.key:
        command += ["-certs", args.cert, "-key", args.key]
    else:
        fail(exe, "no signing key: give --cert and --key, or --pkcs12")

    signed = exe.with_name(exe.name + ".signing")
    stamped = exe.with_name(exe.name + ".stamping")
    for leftover in (signed, stamped):
        leftover.unlink(missing_ok=True)
    result = subprocess.run(command + ["-in", str(unsigned), "-out", str(signed)],
                            input=password or b"", capture_output=True)
    if result.returncode != 0:
        signed.unlink(missing_ok=True)
        fail(exe, f"osslsigncode could not sign {exe.name}:\n{output_of(result)}")
    shutil.copymode(unsigned, signed)

    if args.timestamp_url:
        countersign(args, exe, signed, stamped, args.timestamp_url, args.timestamp_url)
    elif args.test_timestamp_authority:
        # The test support package is on PYTHONPATH wherever the build runs this step.
        from support.timestamp_server import TimestampServer
        try:
            server = TimestampServer(args.test_timestamp_authority)
        except FileNotFoundError as error:
            signed.unlink(missing_ok=True)
            fail(exe, f"the test time-stamp authority is missing: {error}")
        with server:
            countersign(args, exe, signed, stamped, server.url,
                        f"{server.url} (the test authority's)")
    else:
        unstamped.unlink(missing_ok=True)
        signed.replace(exe)
        return

    shutil.copymode(unsigned, stamped)
    unstamped.parent.mkdir(parents=True, exist_ok=True)
    signed.replace(unstamped)
    stamped.replace(exe)


if __name__ == "__main__":
    main()
