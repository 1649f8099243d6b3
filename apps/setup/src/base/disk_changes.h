// The setup's changes to the disk and the registry, each reported by the code that made it the
// moment it has succeeded: a file created, a file's bytes written and flushed, a file moved or
// deleted, a folder made or removed, a shortcut saved, a registry key created or deleted, a value
// written or deleted. Every such change of the setup is reported, and nothing else is.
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
