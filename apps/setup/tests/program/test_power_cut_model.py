"""The replay model of the power-cut test (tests/support/power_cut.py) on small hand-made
histories: which disk states a cut can leave, under which rules, and what the checker calls a
fault. Needs no Wine and no FUSE."""
import pytest

from support.power_cut import (MODELS, History, Classifier, mark_write_through, materialize,
                               parse_move_trace, program_problems, replay, without_fsyncs)

OLD, NEW = b"old program " * 10, b"the new program " * 10
FOLDER = "/Q"
MODEL = {m.name: m for m in MODELS}


def start_dir(path):
    return {"op": "state", "kind": "dir", "path": path}


def start_file(path, data):
    return {"op": "state", "kind": "file", "path": path, "data": data, "size": len(data)}


def op(kind, path, **fields):
    return {"op": kind, "path": path, **fields}


def write(path, data, offset):
    return {"op": "write", "path": path, "offset": offset, "data": data, "size": len(data)}


def replacement(flush=True, write_through=True):
    """app.exe (the old program) replaced as the setup does it: the new file written in two
    pieces to app.new, flushed, closed and moved over app.exe."""
    half = len(NEW) // 2
    rename = op("rename", "/Q/app.new", to="/Q/app.exe")
    if write_through:
        rename["write_through"] = True
    return [start_dir(FOLDER), start_file("/Q/app.exe", OLD),
            op("create", "/Q/app.new"),
            write("/Q/app.new", NEW[:half], 0), write("/Q/app.new", NEW[half:], half),
            *([op("fsync", "/Q/app.new", datasync=False)] if flush else []),
            op("flush", "/Q/app.new"),
            rename]


def check(records, models=MODELS):
    return {r.model.name: r for r in replay(History(records), {"app.exe": OLD},
                                            {"app.exe": NEW}, FOLDER, ("app.exe",), True,
                                            models)}


def test_a_flushed_and_written_through_replacement_never_leaves_a_torn_program():
    results = check(replacement())
    for name in ("Windows", "Windows, torn writes"):
        assert results[name].problems == []
    assert set(results["Windows"].labelled) == {
        "app.exe=old app.exe",
        "app.exe=old app.exe, app.new=empty",
        "app.exe=old app.exe, app.new=new app.exe",
        "app.exe=new app.exe"}
    # Torn writes add the new file in part, never as a program file.
    assert set(results["Windows, torn writes"].labelled) - set(results["Windows"].labelled) == {
        "app.exe=old app.exe, app.new=torn"}
    assert results["Windows"].cuts == 7  # six operations: the cut before each and after all


@pytest.mark.parametrize("flush, write_through, model, expected", [
    # Without the flush the move can reach the disk before the data.
    (False, True, "Windows", {"app.exe is empty", "app.exe is empty after the setup ended",
                              "neither app.exe nor app.old holds a whole program"}),
    (False, True, "Windows, torn writes", {
        "app.exe is empty", "app.exe is empty after the setup ended", "app.exe is torn",
        "app.exe is torn after the setup ended",
        "neither app.exe nor app.old holds a whole program"}),
    # A move that is not written through can be lost after the setup has ended.
    (True, False, "Windows", {"app.exe is old app.exe after the setup ended"}),
    # Under Wine's rules the flag changes nothing.
    (True, True, "Wine", {"app.exe is old app.exe after the setup ended"}),
    (True, True, "Wine, torn writes", {"app.exe is old app.exe after the setup ended"}),
    (True, True, "Windows", set()),
])
def test_the_checker_finds_what_a_missing_flush_or_write_through_allows(
        flush, write_through, model, expected):
    result = check(replacement(flush, write_through), [MODEL[model]])[model]
    assert {problem for _, _, problem in result.problems} == expected


def test_removing_the_fsyncs_from_a_history_is_what_tears_it():
    records = replacement()
    assert not check(records)["Windows"].problems
    assert check(without_fsyncs(records))["Windows"].problems


def test_metadata_reaches_the_disk_in_order_back_to_the_last_durable_point():
    records = [start_dir(FOLDER), start_file("/Q/gone", b"x"),
               op("create", "/Q/a"), op("fsync", "/Q/a", datasync=False),
               op("unlink", "/Q/gone"), op("create", "/Q/b"), op("mkdir", "/Q/sub")]
    history = History(records)

    def names(cut, model):
        return {frozenset(e[1] if e[0] == "dir" else e[0] for e in state)
                for state in history.states(cut, model)}

    everything = {"/Q", "/Q/a", "/Q/b", "/Q/sub"}
    # The fsync keeps "a"; after it, each later change may be lost, but only from the last one
    # backwards (never "b" without the unlink before it).
    assert names(5, MODEL["Wine"]) == {
        frozenset({"/Q", "/Q/a", "/Q/gone"}), frozenset({"/Q", "/Q/a"}),
        frozenset({"/Q", "/Q/a", "/Q/b"}), frozenset(everything)}
    # Before any durable point, even the first create may be lost.
    assert frozenset({"/Q", "/Q/gone"}) in names(1, MODEL["Wine"])
    # A later fsync of any file keeps everything before it.
    history = History(records + [op("fsync", "/Q/b", datasync=False)])
    assert names(6, MODEL["Wine"]) == {frozenset(everything)}


def test_torn_writes_are_the_prefixes_of_a_files_writes_since_its_last_fsync(tmp_path):
    records = [start_dir(FOLDER), op("create", "/Q/f"),
               write("/Q/f", b"aaaa", 0), op("fsync", "/Q/f", datasync=True),
               write("/Q/f", b"bbbb", 4), write("/Q/f", b"cc", 2),
               op("truncate", "/Q/f", size=3)]
    history = History(records)
    end = len(history.ops)

    def contents(model):
        found = set()
        for number, state in enumerate(history.states(end, MODEL[model])):
            materialize(history, state, tmp_path / model / str(number))
            found.add((tmp_path / model / str(number) / "Q" / "f").read_bytes())
        return found

    assert contents("Windows") == {b"aaaa"}
    assert contents("Windows, torn writes") == {b"aaaa", b"aaaabbbb", b"aaccbbbb", b"aac"}


def test_a_file_is_named_by_its_contents():
    records = [start_dir(FOLDER), start_file("/Q/old", OLD), op("create", "/Q/new"),
               write("/Q/new", NEW, 0), op("create", "/Q/part"), write("/Q/part", NEW[:5], 0),
               op("create", "/Q/empty"), op("create", "/Q/same size"),
               write("/Q/same size", NEW[:-1] + b"!", 0)]
    records += [op("fsync", f"/Q/{n}", datasync=False) for n in ("new", "part", "same size")]
    history = History(records)
    (state,) = history.states(len(history.ops), MODEL["Windows"])
    labels = Classifier(history, {"app.exe": OLD}, {"app.exe": NEW}).labelled(state)
    assert labels == {"/Q": "folder", "/Q/old": "old app.exe", "/Q/new": "new app.exe",
                      "/Q/part": "torn", "/Q/empty": "empty", "/Q/same size": "torn"}


@pytest.mark.parametrize("labels, had_program, done, expected", [
    ({"/Q/app.exe": "old app.exe"}, True, False, []),
    ({"/Q/app.old": "old app.exe", "/Q/app.new": "torn"}, True, False, []),
    ({"/Q/app.new": "new app.exe"}, True, False,
     ["neither app.exe nor app.old holds a whole program"]),
    ({}, False, False, []),
    ({"/Q/app.exe": "empty"}, False, False, ["app.exe is empty"]),
    ({"/Q/app.exe": "new app.exe", "/Q/app.old": "torn"}, True, False, ["app.old is torn"]),
    ({"/Q/app.exe": "new app.exe", "/Q/app.old": "old app.exe"}, True, True, []),
    ({"/Q/app.old": "old app.exe"}, True, True, ["app.exe is missing after the setup ended"]),
])
def test_program_problems(labels, had_program, done, expected):
    assert program_problems(labels, FOLDER, ("app.exe",), had_program, done) == expected


def test_moves_are_matched_to_their_renames_in_order_and_a_refused_move_is_passed_over():
    trace = "\n".join([
        '0184:trace:file:CreateFileW L"Q:\\\\Quenwick\\\\quenwick.new"',
        '0184:trace:file:MoveFileWithProgressW (L"Q:\\\\Quenwick\\\\quenwick.new",'
        'L"Q:\\\\Quenwick\\\\quenwick.exe",0000000000000000,0000000000000000,0009)',
        '0184:trace:file:MoveFileWithProgressW (L"Q:\\\\Quenwick\\\\quenwick.exe",'
        'L"Q:\\\\Quenwick\\\\quenwick.old",0000000000000000,0000000000000000,0009)',
        '0184:trace:file:MoveFileWithProgressW (L"Q:\\\\Quenwick\\\\quenwick.new",'
        'L"Q:\\\\Quenwick\\\\quenwick.exe",0000000000000000,0000000000000000,0001)',
    ])
    moves = parse_move_trace(trace)
    assert moves[0] == (r"Q:\Quenwick\quenwick.new", r"Q:\Quenwick\quenwick.exe", 9)
    records = [op("rename", "/Quenwick/quenwick.exe", to="/Quenwick/quenwick.old"),
               op("rename", "/Quenwick/quenwick.new", to="/Quenwick/quenwick.exe")]
    # The first traced move was refused (the program runs) and reached no file system.
    assert mark_write_through(records, moves) == 1
    assert [r.get("write_through", False) for r in records] == [True, False]


def test_a_history_with_a_change_the_model_does_not_know_is_refused():
    with pytest.raises(ValueError, match="symlink of /Q/l is not modelled"):
        History([start_dir(FOLDER), op("symlink", "/Q/l", to="/elsewhere")])
