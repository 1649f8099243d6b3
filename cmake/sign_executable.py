#!/usr/bin/python3
"""Signs a freshly linked executable with Authenticode (SHA-256) using Debian's osslsigncode.

The linked file is first kept as it is in UNSIGNED (the bytes two builds of one commit must
share), then signed from there into EXE. On any failure EXE is removed, so that the next build
links and signs again rather than leaving an unsigned file under the final name.

    sign_executable.py EXE UNSIGNED --description TEXT [--osslsigncode PATH]
        (--cert PEM --key KEY | --pkcs12 FILE [--password-file FILE]) [--timestamp-url URL]

The PKCS#12 password is read from --password-file, or else from the environment variable
QUENWICK_SIGNING_PASSWORD; it is handed to osslsigncode through a pipe and written nowhere.
With --timestamp-url the signature is countersigned by that RFC 3161 time-stamp server, so
that it stays valid after the certificate expires.
"""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

PASSWORD_VARIABLE = "QUENWICK_SIGNING_PASSWORD"


def fail(exe, message):
    exe.unlink(missing_ok=True)
    sys.exit(f"sign_executable.py: {message}")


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
    parser.add_argument("--timestamp-url")
    args = parser.parse_args()
    exe, unsigned = args.exe, args.unsigned

    unsigned.parent.mkdir(parents=True, exist_ok=True)
    partial = unsigned.with_name(unsigned.name + ".partial")
    shutil.copyfile(exe, partial)
    shutil.copymode(exe, partial)
    partial.replace(unsigned)

    command = [args.osslsigncode, "sign", "-h", "sha256", "-n", args.description]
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
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]

    signed = exe.with_name(exe.name + ".signing")
    signed.unlink(missing_ok=True)
    result = subprocess.run(command + ["-in", str(unsigned), "-out", str(signed)],
                            input=password or b"", capture_output=True)
    if result.returncode != 0:
        signed.unlink(missing_ok=True)
        output = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
        fail(exe, f"osslsigncode could not sign {exe.name}:\n{output}")
    shutil.copymode(unsigned, signed)
    signed.replace(exe)


if __name__ == "__main__":
    main()
