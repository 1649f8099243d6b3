// The report of each change to the disk and the registry, made by the change primitives
// (changes.h) the moment a change has succeeded: a file created, a file's bytes written and
// flushed, a file moved, deleted or given other attributes, a folder made or removed, a shortcut
// saved, a registry key created or deleted, a value written or deleted. Every change goes
// through a primitive, so every change is reported, and nothing else is. Only the primitives
// call note_disk_change.
//
// The product ignores the reports (disk_changes.cpp). The crash variant of the test build links
// disk_changes_crash_win.cpp instead, which counts them and can end the process right after any
// one of them: the whole-program tests prove with it that a run ended after any change leaves a
// whole installation that the next run completes.
#pragma once

#include <string_view>

namespace quenwick {

enum class DiskChange {
  FileCreated,  // a new or truncated file, still empty
  FileWritten,  // all of a file's bytes written (and flushed where the writer flushes)
  FileMoved,    // `path` renamed to `to`, replacing what stood there
  FileDeleted,
  AttributesChanged,  // a file's attributes set
  FolderMade,
  FolderRemoved,
  ShortcutSaved,  // a shell link written in full
  KeyCreated,     // a registry key that did not exist before
  KeyDeleted,
  ValueWritten,  // `path` is the value's name
  ValueDeleted,
};

// Reports one change that has just been made. `to` is the destination of a move, else empty.
void note_disk_change(DiskChange kind, std::wstring_view path, std::wstring_view to = {}) noexcept;

}  // namespace quenwick
