"""What a power cut can leave on disk, replayed from a recorded history (recording_fs.py).

A history is the starting state of a folder and the operations made under it, in order. A cut
after operation i loses what was not yet durable:

- Metadata (create, mkdir, rename, link, unlink, rmdir) reaches the disk in log order, as a
  journal commits it, but only up to some operation j: j can lie anywhere from the last durable
  point before the cut to the cut itself. A durable point is an fsync of any file (it commits the
  journal, so every metadata change before it) and, where the rules say so, a rename that the
  program asked to be written through.
- Data (write, truncate) reaches the disk per file: as of that file's last fsync before the cut.
  With torn writes, also any prefix of the writes the file received after that fsync.

Two sets of rules, each with both data models, make four models:

- Windows' rules: MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the move is on disk, so
  such a rename is a durable point.
- Wine's rules: Wine passes that flag to nothing (no fsync of the file or the folder reaches the
  file system), so no rename is a durable point; only an fsync is.

Every distinct disk state of every cut is classified: each file by its contents against the
known program files (whole old, whole new), or "empty" or "torn". `program_problems` names what
is wrong with a state of an install folder.
"""
import hashlib
import itertools
import json
from dataclasses import dataclass, field
from pathlib import Path, PurePosixPath

METADATA_OPS = {"create", "mkdir", "rename", "link", "unlink", "rmdir"}
DATA_OPS = {"write", "truncate"}
# Recorded, and making nothing durable.
UNCHANGING_OPS = {"flush"}
# A limit on the disk states of one cut, so that a history with many files written at the same
# time cannot make a replay run for ever.
MAX_STATES_PER_CUT = 100_000


@dataclass(frozen=True)
class Model:
    name: str
    write_through_durable: bool  # Windows' rules: a write-through rename is a durable point
    torn_writes: bool  # a file's writes after its last fsync may arrive in part


MODELS = [
    Model("Windows", True, False),
    Model("Windows, torn writes", True, True),
    Model("Wine", False, False),
    Model("Wine, torn writes", False, True),
]


def load_log(log_path, data_path):
    """The records of a recorded history, each a dict; "data" holds the bytes of a write or of a
    starting file."""
    data = Path(data_path).read_bytes()
    records = []
    for line in Path(log_path).read_text(encoding="utf-8").splitlines():
        record = json.loads(line)
        if "at" in record:
            record["data"] = data[record["at"]:record["at"] + record["size"]]
        records.append(record)
    return records


def parse_move_trace(text):
    """The moves in a Wine trace of the "file" channel, in order: (source, destination, flags)
    from each MoveFileWithProgressW line, with the paths as Windows gave them."""
    moves = []
    for line in text.splitlines():
        if "MoveFileWithProgressW" not in line:
            continue
        args = line.split("MoveFileWithProgressW", 1)[1].strip()
        if not args.startswith("("):
            continue
        parts = [p.strip() for p in args[1:].rsplit(")", 1)[0].split(",")]
        quoted = [p for p in parts if p.startswith(("L\"", "\""))]
        if len(quoted) < 2:
            continue
        unquote = lambda p: p.split("\"", 1)[1].rsplit("\"", 1)[0].replace("\\\\", "\\")
        moves.append((unquote(quoted[0]), unquote(quoted[1]), int(parts[-1], 16)))
    return moves


MOVEFILE_WRITE_THROUGH = 0x8


def mark_write_through(records, moves):
    """Marks each recorded rename made by a move that asked for write-through ("write_through":
    true). Each recorded rename is matched, in order, to the next traced move with the same file
    names; traced moves that reached no file system (refused ones) are passed over. Returns the
    number of renames marked."""
    marked, cursor = 0, 0
    for record in records:
        if record["op"] != "rename":
            continue
        names = (PurePosixPath(record["path"]).name.lower(),
                 PurePosixPath(record["to"]).name.lower())
        for position in range(cursor, len(moves)):
            source, dest, flags = moves[position]
            traced = (source.replace("\\", "/").rsplit("/", 1)[-1].lower(),
                      dest.replace("\\", "/").rsplit("/", 1)[-1].lower())
            if traced == names:
                cursor = position + 1
                if flags & MOVEFILE_WRITE_THROUGH:
                    record["write_through"] = True
                    marked += 1
                break
    return marked


@dataclass
class File:
    """One file's contents through the history: its starting bytes and its data operations."""
    base: bytes = b""
    ops: list = field(default_factory=list)  # (op index, record)
    syncs: list = field(default_factory=list)  # op indexes of its fsyncs

    def size_after(self, count):
        size = len(self.base)
        for _, record in self.ops[:count]:
            if record["op"] == "write":
                size = max(size, record["offset"] + len(record["data"]))
            else:
                size = record["size"]
        return size

    def contents(self, count):
        data = bytearray(self.base)
        for _, record in self.ops[:count]:
            if record["op"] == "write":
                end = record["offset"] + len(record["data"])
                if len(data) < record["offset"]:
                    data.extend(bytes(record["offset"] - len(data)))
                data[record["offset"]:end] = record["data"]
            else:
                del data[record["size"]:]
                data.extend(bytes(record["size"] - len(data)))
        return bytes(data)

    def count_before(self, index, syncs_only=False):
        """How many of its data operations come before operation `index` (with `syncs_only`:
        before its last fsync that comes before `index`)."""
        if syncs_only:
            synced = [s for s in self.syncs if s < index]
            if not synced:
                return 0
            index = synced[-1]
        return sum(1 for at, _ in self.ops if at < index)


class History:
    """A recorded history, prepared for replay: which file each operation touches, and the names
    of the folder after each metadata operation."""

    def __init__(self, records):
        self.files = []
        dirs, names = set(), {}
        self.ops = []
        for record in records:
            if record["op"] == "state":
                if record["kind"] == "dir":
                    dirs.add(record["path"])
                else:
                    names[record["path"]] = self._new_file(record.get("data", b""))
            else:
                self.ops.append(record)
        self.start = (frozenset(dirs), dict(names))
        # The names after the first m operations, for every m where a metadata operation ends.
        self.namespaces = {0: (frozenset(dirs), dict(names))}
        self.metadata_ends = [0]
        for index, record in enumerate(self.ops):
            op, path = record["op"], record["path"]
            if op in METADATA_OPS:
                if op == "create":
                    names[path] = self._new_file(b"")
                elif op == "mkdir":
                    dirs.add(path)
                elif op == "rmdir":
                    dirs.discard(path)
                elif op == "unlink":
                    names.pop(path, None)
                elif op == "link":
                    if path in names:
                        names[record["to"]] = names[path]
                elif op == "rename":
                    self._rename(dirs, names, path, record["to"])
                self.namespaces[index + 1] = (frozenset(dirs), dict(names))
                self.metadata_ends.append(index + 1)
            elif op in DATA_OPS:
                if path not in names:
                    raise ValueError(f"operation {index}: {op} of {path}, which does not exist")
                self.files[names[path]].ops.append((index, record))
            elif op == "fsync":
                if path in names:
                    self.files[names[path]].syncs.append(index)
            elif op not in ("fsyncdir", *UNCHANGING_OPS):
                # A history with a change this model does not know cannot be proven by it.
                raise ValueError(f"operation {index}: {op} of {path} is not modelled")

    def _new_file(self, base):
        self.files.append(File(base=bytes(base)))
        return len(self.files) - 1

    @staticmethod
    def _rename(dirs, names, old, new):
        if old in dirs:
            moved = {d for d in dirs if d == old or d.startswith(old + "/")}
            dirs -= moved
            dirs |= {new + d[len(old):] for d in moved}
            for name in [n for n in names if n.startswith(old + "/")]:
                names[new + name[len(old):]] = names.pop(name)
        elif old in names:
            names[new] = names.pop(old)

    def durable_point(self, cut, model):
        """The number of operations that a cut after the first `cut` operations keeps for
        certain: everything up to the last durable point."""
        for index in range(cut - 1, -1, -1):
            op = self.ops[index]["op"]
            if op in ("fsync", "fsyncdir"):
                return index + 1
            if op == "rename" and model.write_through_durable and self.ops[index].get(
                    "write_through"):
                return index + 1
        return 0

    def states(self, cut, model):
        """The distinct disk states a cut after the first `cut` operations can leave: each a
        frozenset of ("dir", path) and (path, file, count of its data operations on disk)."""
        kept = self.durable_point(cut, model)
        found = set()
        ends = {kept} | {m for m in self.metadata_ends if kept < m <= cut}
        for end in sorted(ends):
            # The names after the last metadata operation among the first `end` operations.
            dirs, names = self.namespaces[max(m for m in self.metadata_ends if m <= end)]
            choices = []
            for path, number in sorted(names.items()):
                file = self.files[number]
                synced = file.count_before(cut, syncs_only=True)
                issued = file.count_before(cut)
                counts = range(synced, issued + 1) if model.torn_writes else [synced]
                choices.append([(path, number, c) for c in counts])
            combinations = 1
            for c in choices:
                combinations *= len(c)
            if combinations > MAX_STATES_PER_CUT:
                raise ValueError(f"cut {cut}: {combinations} disk states")
            for combination in itertools.product(*choices):
                found.add(frozenset([("dir", d) for d in dirs] + list(combination)))
        return found


class Classifier:
    """Names a file's contents: "old <name>" or "new <name>" for a known program file,
    "empty", or "torn" for anything else."""

    def __init__(self, history, old, new):
        self.history = history
        self.known = {}
        for label, programs in (("old", old), ("new", new)):
            for name, data in programs.items():
                self.known.setdefault((len(data), hashlib.sha256(data).digest()),
                                      f"{label} {name}")
        self.sizes = {size for size, _ in self.known}
        self.cache = {}

    def label(self, number, count):
        key = (number, count)
        if key not in self.cache:
            file = self.history.files[number]
            size = file.size_after(count)
            if size == 0:
                self.cache[key] = "empty"
            elif size not in self.sizes:
                self.cache[key] = "torn"
            else:
                digest = hashlib.sha256(file.contents(count)).digest()
                self.cache[key] = self.known.get((size, digest), "torn")
        return self.cache[key]

    def labelled(self, state):
        """The state as {path: label}, folders as "folder"."""
        result = {}
        for entry in state:
            if entry[0] == "dir":
                result[entry[1]] = "folder"
            else:
                path, number, count = entry
                result[path] = self.label(number, count)
        return result


def program_problems(labels, folder, programs, had_program, done=False):
    """What is wrong with one labelled disk state of the install folder `folder` (a path of the
    history): a program file (a name in `programs`, or its set-aside copy) that is not a whole
    program; a program with neither its file nor its set-aside copy whole although the folder
    held it before (`had_program`); with `done`, a program file that is not the new one."""
    problems = []
    for name in programs:
        stem = name.rsplit(".", 1)[0]
        target, aside = f"{folder}/{name}", f"{folder}/{stem}.old"
        whole = {f"old {name}", f"new {name}"}
        for path in (target, aside):
            if path in labels and labels[path] not in whole:
                problems.append(f"{PurePosixPath(path).name} is {labels[path]}")
        if had_program and labels.get(target) not in whole and labels.get(aside) not in whole:
            problems.append(f"neither {name} nor {stem}.old holds a whole program")
        if done and labels.get(target) != f"new {name}":
            problems.append(f"{name} is {labels.get(target, 'missing')} after the setup ended")
    return problems


def describe(labels, folder):
    """A labelled state in one line: the install folder's files and what each holds."""
    inside = {p[len(folder) + 1:]: l for p, l in labels.items() if p.startswith(folder + "/")}
    if folder not in labels:
        return "(no folder)"
    return ", ".join(f"{n}={l}" for n, l in sorted(inside.items())) or "(empty folder)"


@dataclass
class ModelResult:
    model: Model
    cuts: int = 0
    states: int = 0  # distinct disk states over all cuts
    labelled: dict = field(default_factory=dict)  # one line per state → (labels, a raw state)
    problems: list = field(default_factory=list)  # (cut, state line, problem)


def replay(history, old, new, folder, programs, had_program, models=MODELS):
    """Every cut of `history` under every model: the number of cuts, the distinct states, the
    distinct labelled states with a raw state for each, and every problem found. The last cut
    (everything issued) must hold the new programs."""
    classifier = Classifier(history, old, new)
    results = []
    total = len(history.ops)
    for model in models:
        result = ModelResult(model)
        seen = set()
        for cut in range(total + 1):
            result.cuts += 1
            done = cut == total
            for state in history.states(cut, model):
                # A state seen at an earlier cut has been checked, but not yet as one that the
                # ended setup leaves.
                if state in seen and not done:
                    continue
                seen.add(state)
                labels = classifier.labelled(state)
                line = describe(labels, folder)
                result.labelled.setdefault(line, (labels, state))
                for problem in program_problems(labels, folder, programs, had_program, done):
                    result.problems.append((cut, line, problem))
        result.states = len(seen)
        results.append(result)
    return results


def materialize(history, state, root):
    """Writes a raw disk state as real folders and files below `root`."""
    root = Path(root)
    for entry in state:
        if entry[0] == "dir":
            (root / entry[1].lstrip("/")).mkdir(parents=True, exist_ok=True)
    for entry in state:
        if entry[0] != "dir":
            path, number, count = entry
            target = root / path.lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(history.files[number].contents(count))


def without_fsyncs(records):
    """The same history as if no file had been flushed."""
    return [r for r in records if r["op"] not in ("fsync", "fsyncdir")]
