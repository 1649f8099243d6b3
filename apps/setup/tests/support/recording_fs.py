"""A passthrough FUSE file system that records the history of the disk below a mount point, for
the power-cut test.

Everything done under the mount point happens to a backing folder, and every change is written,
in the order the file system received it, as one JSON line to a log:

  {"op": "state", "path": "/a", "kind": "dir"}                  the starting state, one line a
  {"op": "state", "path": "/a/f", "kind": "file", "at": 0, "size": 5}   folder or file
  {"op": "create", "path": "/a/f"}                               a new, empty file
  {"op": "write", "path": "/a/f", "offset": 0, "size": 5, "at": 5}
  {"op": "truncate", "path": "/a/f", "size": 0}
  {"op": "fsync", "path": "/a/f", "datasync": false}             FlushFileBuffers arrives as this
  {"op": "flush", "path": "/a/f"}                                a close; nothing made durable
  {"op": "rename", "path": "/a/f", "to": "/a/g"}                 replacing g
  {"op": "link", "path": "/a/f", "to": "/a/g"}
  {"op": "unlink" | "mkdir" | "rmdir", "path": ...}
  {"op": "fsyncdir", "path": "/a", "datasync": false}

Paths are relative to the mount point and begin with "/". The bytes of each write and of each
starting file lie in a side file at offset "at". A line is written (and flushed) before the
operation returns, so once a program has ended its history is in the log.

It runs as its own process (`RecordingMount` starts and stops it; by hand: recording_fs.py
BACKING MOUNT LOG DATA). It mounts in the foreground, with big writes (one request carries up to
the kernel's 128 KiB; without them every write arrives in 4 KiB pieces), single-threaded (so the
log's order is the order of the requests), and unmounts itself when its parent process ends, so
that a test that dies leaves no mount behind.

Needs /dev/fuse, fusermount (Debian's fuse3) and python3-fusepy (which loads libfuse2's
libfuse.so.2); `fuse_missing` says which is missing. Importing this module needs none of them.
"""
import errno
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path


def fuse_missing():
    """Why a FUSE file system cannot be mounted here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    if shutil.which("fusermount") is None:
        return "fusermount is missing (Debian package fuse3)"
    try:
        import fusepy  # noqa: F401
    except (ImportError, OSError) as error:
        return f"python3-fusepy cannot be loaded: {error}"
    return None


def mounted(mount):
    """Whether something is mounted at `mount`, also a file system whose process has died
    (which os.path.ismount cannot stat, and so denies)."""
    target = os.path.realpath(mount)
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        points = [line.split()[1].replace("\\040", " ") for line in mounts]
    return target in points


def unmount(mount, lazy=False):
    """fusermount -u (with `lazy`: -z, detached now and gone once nothing uses it); whether it
    succeeded."""
    command = ["fusermount", "-u"] + (["-z"] if lazy else []) + [str(mount)]
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class RecordingMount:
    """The recording file system over `backing`, mounted at `mount` in a process of its own for
    the life of the `with` block, and unmounted at its end whatever happened: lazily when
    something still holds a file on it after 10 s."""

    def __init__(self, backing, mount, log, data):
        self.backing, self.mount, self.log, self.data = backing, mount, log, data
        self.process = None

    def __enter__(self):
        self.output = open(Path(self.log).with_suffix(".stderr"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, __file__, str(self.backing), str(self.mount), str(self.log),
             str(self.data)],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output)
        try:
            # The mount is the state waited for; the bound only ends a start that hangs.
            deadline = time.monotonic() + 60
            while not mounted(self.mount) and self.process.poll() is None:
                if time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            if not mounted(self.mount) or self.process.poll() is not None:
                raise RuntimeError(f"the recording file system did not mount at {self.mount}: "
                                   f"see {self.output.name}")
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        deadline = time.monotonic() + 10
        while mounted(self.mount) and not unmount(self.mount):
            if time.monotonic() > deadline:
                unmount(self.mount, lazy=True)
                break
            time.sleep(0.05)
        try:
            # Ends at once after an unmount; after a lazy one, once the last file is closed.
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=60)
        self.output.close()
        if mounted(self.mount):
            raise RuntimeError(f"{self.mount} is still mounted")


class Recorder:
    """The log and its side file of bytes."""

    def __init__(self, log_path, data_path):
        self.log = open(log_path, "w", encoding="utf-8")
        self.data = open(data_path, "wb")
        self.lock = threading.Lock()

    def record(self, op, path, payload=None, **fields):
        with self.lock:
            entry = {"op": op, "path": path, **fields}
            if payload is not None:
                entry["at"] = self.data.tell()
                entry["size"] = len(payload)
                self.data.write(payload)
                self.data.flush()
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()

    def close(self):
        self.log.close()
        self.data.close()


class FuseError(OSError):
    """An error a file-system operation answers with (fusepy's FuseOSError once loaded)."""


class RecordingPassthrough:
    use_ns = True

    def __init__(self, backing, recorder):
        self.backing = os.path.realpath(backing)
        self.recorder = recorder
        self.record_starting_state()

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def record_starting_state(self):
        for folder, dirs, files in os.walk(self.backing):
            dirs.sort()
            rel = "/" + os.path.relpath(folder, self.backing).replace(os.sep, "/")
            rel = "/" if rel == "/." else rel
            if rel != "/":
                self.recorder.record("state", rel, kind="dir")
            for name in sorted(files):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    self.recorder.record("state", rel.rstrip("/") + "/" + name, f.read(),
                                         kind="file")

    def __call__(self, op, path, *args):
        if not hasattr(self, op):
            raise FuseError(errno.EFAULT)
        try:
            return getattr(self, op)(path, *args)
        except OSError as error:
            raise FuseError(error.errno or errno.EIO) from None

    # ---- queries, passed through unrecorded

    def access(self, path, amode):
        if not os.access(self.real(path), amode):
            raise FuseError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        attrs = {key: getattr(st, key) for key in (
            "st_gid", "st_mode", "st_nlink", "st_size", "st_uid", "st_blocks")}
        return attrs | {"st_atime": st.st_atime_ns, "st_mtime": st.st_mtime_ns,
                        "st_ctime": st.st_ctime_ns}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
            "f_flag", "f_frsize", "f_namemax")}

    def read(self, path, size, offset, fi):
        return os.pread(fi.fh, size, offset)

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)

    def getxattr(self, path, name, position=0):
        try:
            return os.getxattr(self.real(path), name)
        except OSError as error:
            raise FuseError(error.errno or errno.ENODATA) from None

    def listxattr(self, path):
        return os.listxattr(self.real(path))

    # ---- opening and closing

    def open(self, path, fi):
        truncates = fi.flags & os.O_TRUNC and fi.flags & os.O_ACCMODE != os.O_RDONLY
        fi.fh = os.open(self.real(path), fi.flags & ~os.O_CREAT)
        if truncates:
            self.recorder.record("truncate", path, size=0)
        return 0

    def create(self, path, mode, fi):
        existed = os.path.lexists(self.real(path))
        fi.fh = os.open(self.real(path), fi.flags | os.O_CREAT, mode)
        if existed:
            if fi.flags & os.O_TRUNC:
                self.recorder.record("truncate", path, size=0)
        else:
            self.recorder.record("create", path)
        return 0

    def flush(self, path, fi):
        self.recorder.record("flush", path)

    def release(self, path, fi):
        os.close(fi.fh)

    # ---- changes, each recorded

    def write(self, path, data, offset, fi):
        written = os.pwrite(fi.fh, data, offset)
        self.recorder.record("write", path, bytes(data[:written]), offset=offset)
        return written

    def truncate(self, path, length, fi=None):
        if fi is not None:
            os.ftruncate(fi.fh, length)
        else:
            os.truncate(self.real(path), length)
        self.recorder.record("truncate", path, size=length)

    def fsync(self, path, datasync, fi):
        if datasync:
            os.fdatasync(fi.fh)
        else:
            os.fsync(fi.fh)
        self.recorder.record("fsync", path, datasync=bool(datasync))

    def fsyncdir(self, path, datasync, fh):
        self.recorder.record("fsyncdir", path, datasync=bool(datasync))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))
        self.recorder.record("rename", old, to=new)

    def link(self, target, source):
        os.link(self.real(source), self.real(target))
        self.recorder.record("link", source, to=target)

    def symlink(self, target, source):
        os.symlink(source, self.real(target))
        self.recorder.record("symlink", target, to=source)

    def unlink(self, path):
        os.unlink(self.real(path))
        self.recorder.record("unlink", path)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)
        self.recorder.record("mkdir", path)

    def rmdir(self, path):
        os.rmdir(self.real(path))
        self.recorder.record("rmdir", path)

    def mknod(self, path, mode, dev):
        os.mknod(self.real(path), mode, dev)
        self.recorder.record("create", path)


def watch_parent(mount):
    """Unmounts when the process that started this one has ended."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    unmount(mount) or unmount(mount, lazy=True)


def main(argv):
    global FuseError
    import fusepy
    FuseError = fusepy.FuseOSError
    backing, mount, log_path, data_path = argv[1:5]
    recorder = Recorder(log_path, data_path)
    operations = RecordingPassthrough(backing, recorder)
    threading.Thread(target=watch_parent, args=(mount,), daemon=True).start()
    try:
        # hard_remove: an unlink of an open file is passed on as it is, not turned into a
        # rename to a hidden name.
        fusepy.FUSE(operations, mount, raw_fi=True, foreground=True, nothreads=True,
                    big_writes=True, max_write=1 << 20, hard_remove=True,
                    fsname="recording_fs")
    finally:
        recorder.close()


if __name__ == "__main__":
    main(sys.argv)
