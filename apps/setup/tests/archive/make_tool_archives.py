"""Makes ZIP archives with real tools (Info-ZIP's zip and Python's zipfile), extracts each with
unzip, and writes a manifest that the archive reader's test reads back.

Usage: make_tool_archives.py OUTPUT_DIR [--native-paths]

Manifest (UTF-8, tab-separated, paths as Wine sees them through drive Z:, or as Linux sees them
with --native-paths):
    archive <path>
    member  <name> <path of unzip's extracted file, or - for a folder entry>
Members are listed in the order `unzip -Z1` gives, which is the central-directory order.
"""

import os
import random
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path


def wine_path(path: Path) -> str:
    return "Z:" + str(path.resolve()).replace("/", "\\")


def native_path(path: Path) -> str:
    return str(path.resolve())


def make_content(folder: Path) -> None:
    rng = random.Random(20240613)
    files = {
        "empty.txt": b"",
        "small.txt": b"Quenwick reads this member back byte for byte.\n",
        "buffer-8192.bin": rng.randbytes(8192),
        "buffer-8193.bin": bytes(rng.randrange(4) for _ in range(8193)),
        "lines.txt": b"".join(b"line %d of a text that compresses well\n" % i for i in range(9000)),
        "random.bin": rng.randbytes(1 << 20),  # incompressible: zip stores it
        "program/mixed.bin": b"".join(
            rng.randbytes(rng.randrange(1, 64)) + b"\x00" * rng.randrange(0, 200) for _ in range(8000)
        ),
        "donn\u00e9es/r\u00e9sum\u00e9.txt": "caf\u00e9 \u00e0 \u00e9 \u00fc\n".encode() * 50,
    }
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


class Unseekable:
    """A write-only stream: zipfile then writes data descriptors after each member."""

    def __init__(self, raw):
        self.raw = raw

    def write(self, data):
        return self.raw.write(data)

    def flush(self):
        self.raw.flush()


def python_archive(target: Path, content: Path, method: int, streamed: bool = False) -> None:
    names = sorted(p for p in content.rglob("*") if p.is_file())
    with open(target, "wb") as raw:
        stream = Unseekable(raw) if streamed else raw
        with zipfile.ZipFile(stream, "w", compression=method, compresslevel=9 if method else None) as z:
            for path in names:
                z.write(path, path.relative_to(content).as_posix())


def run(args, cwd, **kwargs):
    return subprocess.run(args, cwd=cwd, check=True, **kwargs)


def main() -> None:
    out = Path(sys.argv[1])
    manifest_path = native_path if "--native-paths" in sys.argv[2:] else wine_path
    shutil.rmtree(out, ignore_errors=True)
    content = out / "content"
    archives = out / "archives"
    extracted = out / "extracted"
    for folder in (content, archives, extracted):
        folder.mkdir(parents=True)
    make_content(content)

    env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    made = []

    def with_zip(name, *options):
        run(["zip", "-q", "-r", "-X", *options, str(archives / name), "."], content, env=env)
        made.append(name)

    with_zip("zip-deflated.zip")
    with_zip("zip-stored.zip", "-0")
    with_zip("zip-best.zip", "-9")
    # An archive comment that itself holds an end-record signature.
    run(["zip", "-q", "-z", str(archives / "zip-deflated.zip")], content, env=env,
        input=b"comment with PK\x05\x06 inside\n")
    # Written to a pipe: zip cannot seek back and uses data descriptors.
    streamed = run(["zip", "-q", "-r", "-X", "-", "."], content, env=env, capture_output=True)
    (archives / "zip-streamed.zip").write_bytes(streamed.stdout)
    made.append("zip-streamed.zip")

    python_archive(archives / "python-deflated.zip", content, zipfile.ZIP_DEFLATED)
    python_archive(archives / "python-stored.zip", content, zipfile.ZIP_STORED)
    python_archive(archives / "python-streamed.zip", content, zipfile.ZIP_DEFLATED, streamed=True)
    made += ["python-deflated.zip", "python-stored.zip", "python-streamed.zip"]

    lines = []
    for name in made:
        archive = archives / name
        target = extracted / name
        run(["unzip", "-q", "-o", str(archive), "-d", str(target)], out, env=env)
        listing = run(["unzip", "-Z1", str(archive)], out, env=env, capture_output=True).stdout
        lines.append(f"archive\t{manifest_path(archive)}")
        for member in listing.decode("utf-8").splitlines():
            path = "-" if member.endswith("/") else manifest_path(target / member)
            lines.append(f"member\t{member}\t{path}")
    (out / "manifest.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
