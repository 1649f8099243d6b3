#!/usr/bin/python3
"""Checks that every change the products make to the disk or the registry goes through the change
primitives (apps/setup/src/base/changes.h): no source file of apps/*/src outside that module
calls a Windows function that creates, writes, moves, copies or deletes a file or folder, sets
a file's attributes, saves a shell link, or creates, writes or deletes a registry key or value;
and only the module (with the two reports it links against, disk_changes*.cpp) reports a change
through note_disk_change. A primitive reports each change for the crash proof, so a change made
elsewhere would be a crash point that the proof never visits.

Comments are left out of the search. A call that writes something that is not on the disk (a
pipe) or belongs to a test variant of a program, never to a product, is named in ALLOWED with
its reason. Exits 1 and names every call found elsewhere.
"""
import argparse
import re
import sys
import tempfile
from pathlib import Path

APPS = Path(__file__).resolve().parents[1] / "apps"

# The change primitives, and the report they alone call.
MODULE = {"setup/src/base/changes_win.cpp"}
REPORTS = {"setup/src/base/disk_changes.cpp", "setup/src/base/disk_changes_crash_win.cpp",
           "setup/src/base/disk_changes.h"}

# Windows functions that change the disk or the registry whatever their arguments (the wide
# names; the ANSI ones and the bare macro names count as well).
CHANGING_CALLS = [
    "CreateDirectory", "CreateDirectoryEx", "RemoveDirectory", "DeleteFile", "MoveFile",
    "MoveFileEx", "MoveFileWithProgress", "MoveFileTransacted", "CopyFile", "CopyFileEx",
    "CopyFile2", "ReplaceFile", "CreateHardLink", "CreateSymbolicLink", "SetFileAttributes",
    "SetFileInformationByHandle", "SetFileTime", "SetEndOfFile", "WriteFile", "WriteFileEx",
    "WriteFileGather", "FlushFileBuffers", "SHCreateDirectory", "SHCreateDirectoryEx",
    "SHFileOperation", "RegCreateKey", "RegCreateKeyEx", "RegCreateKeyTransacted",
    "RegSetValue", "RegSetValueEx", "RegSetKeyValue", "RegDeleteValue", "RegDeleteKey",
    "RegDeleteKeyEx", "RegDeleteKeyValue", "RegDeleteTree", "RegCopyTree", "RegRenameKey",
    "RegRestoreKey", "RegSaveKey", "RegSaveKeyEx", "RegReplaceKey", "RegLoadKey",
]
# CreateFileW changes the disk only with these: a file created, truncated, or deleted on close.
CREATING_FILE_ARGUMENTS = ["CREATE_ALWAYS", "CREATE_NEW", "OPEN_ALWAYS", "TRUNCATE_EXISTING",
                           "FILE_FLAG_DELETE_ON_CLOSE"]

# (file, call): why this call is no change to the disk or the registry of a product.
ALLOWED = {
    # The uninstaller's verdict: four bytes on the anonymous pipe to its first stage (the handle
    # is checked to be a pipe before it is written to).
    ("uninstall/src/uninstall/hand_off_win.cpp", "WriteFile"),
    # The crash variant's list of changes (QUENWICK_CRASH_LOG): linked only into the test build's
    # quenwick-setup-crashable.exe, never into a product.
    ("setup/src/base/disk_changes_crash_win.cpp", "CreateFileW"),
    ("setup/src/base/disk_changes_crash_win.cpp", "WriteFile"),
    # The short-wait variant's note of each wait for the run lock (QUENWICK_RUN_LOCK_LOG): linked
    # only into the test build's short-wait programs.
    ("setup/src/system/run_lock_bound_test_win.cpp", "CreateFileW"),
    ("setup/src/system/run_lock_bound_test_win.cpp", "WriteFile"),
}

SOURCES = (".h", ".cpp", ".inc", ".in")
CALL = re.compile(r"\b(" + "|".join(sorted(CHANGING_CALLS, key=len, reverse=True)) +
                  r")(A|W)?\s*\(")
CREATE_FILE = re.compile(r"\bCreateFile(A|W)?\s*\(")
PERSIST_SAVE = re.compile(r"(->|\.)\s*Save\s*\(")
REPORT = re.compile(r"\bnote_disk_change\b|\"base/disk_changes\.h\"")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)


def without_comments(text):
    """The text with its comments blanked out, line breaks kept so that line numbers hold."""
    return COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def arguments(text, start):
    """The text between the parenthesis at `start` and the one that closes it."""
    depth = 0
    for index in range(start, len(text)):
        if text[index] == "(":
            depth += 1
        elif text[index] == ")":
            depth -= 1
            if depth == 0:
                return text[start + 1:index]
    return text[start + 1:]


def calls_in(text):
    """(line, call) for every changing call in `text`."""
    text = without_comments(text)
    found = []
    for match in CALL.finditer(text):
        found.append((match.start(), match.group(0).rstrip("( \t\n")))
    for match in CREATE_FILE.finditer(text):
        args = arguments(text, match.end() - 1)
        if any(re.search(r"\b" + word + r"\b", args) for word in CREATING_FILE_ARGUMENTS):
            found.append((match.start(), match.group(0).rstrip("( \t\n")))
    for match in PERSIST_SAVE.finditer(text):
        found.append((match.start(), "IPersistFile::Save"))
    for match in REPORT.finditer(text):
        found.append((match.start(), "note_disk_change"))
    return sorted((text.count("\n", 0, start) + 1, call) for start, call in found)


def check(apps):
    problems = []
    for path in sorted(apps.glob("*/src/**/*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        name = path.relative_to(apps).as_posix()
        if name in MODULE:
            continue
        for line, call in calls_in(path.read_text(encoding="utf-8")):
            if call == "note_disk_change" and name in REPORTS:
                continue
            if (name, call) in ALLOWED:
                continue
            problems.append(f"apps/{name}:{line}: {call} outside the change primitives")
    return problems


def self_test():
    """The check finds a changing call outside the module, and only there."""
    with tempfile.TemporaryDirectory() as folder:
        apps = Path(folder)
        files = {
            "setup/src/base/changes_win.cpp": "void f() { DeleteFileW(p); WriteFile(h); }\n",
            "setup/src/base/file_system_win.cpp":
                "// DeleteFileW(p) in a comment\nauto h = CreateFileW(p, GENERIC_READ, 0,\n"
                "    nullptr, OPEN_EXISTING, 0, nullptr);\n",
            "setup/src/payload/a_win.cpp":
                "void f() {\n  MoveFileExW(a, b, 0);\n  CreateFileW(p, GENERIC_WRITE, 0, nullptr,\n"
                "              CREATE_ALWAYS, 0, nullptr);\n  file->Save(path, TRUE);\n"
                "  RegSetValueExW(k, n, 0, t, d, s);\n  note_disk_change(x, p);\n}\n",
            "uninstall/src/uninstall/hand_off_win.cpp": "void f() { WriteFile(pipe); }\n",
            "uninstall/src/uninstall/removal_win.cpp": "void f() { RemoveDirectoryW(p); }\n",
        }
        for name, text in files.items():
            (apps / name).parent.mkdir(parents=True, exist_ok=True)
            (apps / name).write_text(text, encoding="utf-8")
        found = check(apps)
    expected = [
        "apps/setup/src/payload/a_win.cpp:2: MoveFileExW outside the change primitives",
        "apps/setup/src/payload/a_win.cpp:3: CreateFileW outside the change primitives",
        "apps/setup/src/payload/a_win.cpp:5: IPersistFile::Save outside the change primitives",
        "apps/setup/src/payload/a_win.cpp:6: RegSetValueExW outside the change primitives",
        "apps/setup/src/payload/a_win.cpp:7: note_disk_change outside the change primitives",
        "apps/uninstall/src/uninstall/removal_win.cpp:1: RemoveDirectoryW outside the change "
        "primitives",
    ]
    if found != expected:
        print("the check itself is broken: on its sample it found")
        print("\n".join(found) or "(nothing)")
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.parse_args()
    if not self_test():
        return 1
    problems = check(APPS)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} change(s) to the disk or the registry outside the change "
              "primitives (apps/setup/src/base/changes.h)")
        return 1
    print("changes: every change to the disk or the registry goes through the change primitives")
    return 0


if __name__ == "__main__":
    sys.exit(main())
