#!/usr/bin/python3
"""Writes the signing time of a build: the source's date, in seconds since 1970 (UTC).

It is SOURCE_DATE_EPOCH when that is set, else the time of the commit checked out in SOURCE
(`git log -1 --format=%ct`). Outside a git checkout (a source tarball, a copied folder) the
source has no date of its own: SOURCE_DATE_EPOCH must be set, and without it this fails rather
than sign with a made-up time. Every signature of one commit then carries the same time, so that
two builds with the same key give the same signed bytes.

    source_date_epoch.py SOURCE OUTPUT

OUTPUT is rewritten only when the time changes: what is signed is signed again only then.
"""
import os
import subprocess
import sys
from pathlib import Path


def source_date(source):
    """The signing time for the source folder `source`; exits with a message when it has none."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if value:
        if not value.isdigit():
            sys.exit(f"source_date_epoch.py: SOURCE_DATE_EPOCH must be a whole number of seconds "
                     f"since 1970: {value!r}")
        return int(value)
    source = Path(source).resolve()
    try:
        top = subprocess.run(["git", "-C", str(source), "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
        # Only the checkout of this source dates it, not a repository around a copy of it.
        if top.returncode == 0 and Path(top.stdout.strip()).resolve() == source:
            log = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                                 capture_output=True, text=True)
            if log.returncode == 0 and log.stdout.strip().isdigit():
                return int(log.stdout.strip())
        reason = (top.stderr or "").strip() or "not the top of a git checkout"
    except FileNotFoundError:
        reason = "git is not installed"
    sys.exit(f"source_date_epoch.py: the signing time is the source's date, and {source} has "
             f"none ({reason}): build from a git checkout, or set SOURCE_DATE_EPOCH (seconds "
             f"since 1970) to the date of the source")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    output = Path(sys.argv[2])
    text = f"{source_date(sys.argv[1])}\n"
    if not output.exists() or output.read_text(encoding="ascii") != text:
        output.parent.mkdir(parents=True, exist_ok=True)
        partial = output.with_name(output.name + ".partial")
        partial.write_text(text, encoding="ascii")
        partial.replace(output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
