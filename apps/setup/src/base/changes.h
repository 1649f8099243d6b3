// Every change the setup and the uninstaller make to the disk or the registry, in one place: a
// folder made or removed, a file created and written, copied, moved, deleted or given other
// attributes, a shortcut saved, a registry key created or deleted, a value written or deleted.
// Each primitive makes its change, reports it for the crash proof (disk_changes.h, which no
// other module calls) the moment it has succeeded, and hands back what undoes it: the caller
// keeps the undo to take the change back later, or drops it to keep the change. A deletion is
// the undo of other changes and is never itself undone, so it hands back nothing.
//
// Nothing else in the products calls a Windows function that changes the disk or the registry
// (scripts/check-changes.py keeps it so). Errors are the Windows error codes (or the HRESULT of
// a COM call), read right after the failing call; the callers word them.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "base/file_system.h"
#include "base/undo.h"
#include "base/win_handles.h"

namespace quenwick {

// Folders.

// Makes one folder; its undo removes it again while it is empty.
[[nodiscard]] std::expected<Undo, DWORD> make_folder(const std::wstring& path);

// Makes `folder` and every missing parent; a folder that exists already (a drive root included)
// is success with nothing to undo. The undo removes `folder` itself, while it is empty, when
// this call made it; parents made on the way stay. The error is that of the folder that could
// not be made (a file in the way gives ERROR_ALREADY_EXISTS).
[[nodiscard]] std::expected<Undo, DWORD> make_folder_tree(std::wstring folder);

// Removes a folder, only when it is empty.
[[nodiscard]] std::expected<void, DWORD> remove_folder(const std::wstring& path);

// Files.

enum class NewFileKind {
  // Created or truncated; open for writing and for reading its identity, shared for reading,
  // writing and deletion: a file that is moved into place once it is whole.
  Staged,
  // Never an existing file: a name that is taken fails with ERROR_FILE_EXISTS. Marked temporary,
  // open for reading and writing, shared for everything, and deleted by the system when its last
  // handle closes, also when the process is killed; the close reports the deletion.
  Temporary,
};

// A file this process has created and writes: created is one change, all of its bytes written
// is the next. Move-only; closing it (or its end) closes the handle.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  HANDLE handle() const noexcept { return handle_.get(); }
  const std::wstring& path() const noexcept { return path_; }

  // All of `data` at the file's position, continuing after partial writes. A write of which the
  // system accepts nothing fails with ERROR_SUCCESS, which names no error of its own.
  [[nodiscard]] std::expected<void, DWORD> write(std::span<const std::byte> data) const;

  // Every byte is written: flushed through to the disk first when `flush` is set.
  [[nodiscard]] std::expected<void, DWORD> complete(bool flush);

  // Closes the handle; a temporary file goes with it.
  void close() noexcept;

  // The undo of its creation: deletes the file by its name once it is closed. A temporary file
  // has none (it goes with its handle).
  [[nodiscard]] Undo undo();

 private:
  friend std::expected<NewFile, DWORD> create_file(std::wstring path, NewFileKind kind);
  NewFile(UniqueHandle handle, std::wstring path, NewFileKind kind) noexcept;

  UniqueHandle handle_;
  std::wstring path_;
  NewFileKind kind_;
};

[[nodiscard]] std::expected<NewFile, DWORD> create_file(std::wstring path, NewFileKind kind);

// Copies `from` to the new file `to`, never over an existing one (ERROR_FILE_EXISTS); its undo
// deletes the copy.
[[nodiscard]] std::expected<Undo, DWORD> copy_to_new_file(const std::wstring& from,
                                                          const std::wstring& to);

// MoveFileExW with `flags` (MOVEFILE_REPLACE_EXISTING to replace `to`, MOVEFILE_WRITE_THROUGH to
// return only once the move is on disk). The undo moves the file back, written through, onto a
// name that is free again (never replacing what stands there).
[[nodiscard]] std::expected<Undo, DWORD> move_file(const std::wstring& from, const std::wstring& to,
                                                   DWORD flags);

[[nodiscard]] std::expected<void, DWORD> delete_file(const std::wstring& path);

// Deletes the file at `path` only when it is the file `identity` names. The file is checked and
// marked for deletion through one handle, so that a file put at the path meanwhile is never the
// one deleted. True when it was deleted.
bool delete_file_if_identity(const std::wstring& path, const FileIdentity& identity);

// The undo of a file placed where none stood: deletes it while it is still that file
// (delete_file_if_identity).
[[nodiscard]] Undo undo_placement(std::wstring path, const FileIdentity& identity);

// Sets a file's attributes; the undo gives it its previous ones back.
[[nodiscard]] std::expected<Undo, DWORD> set_file_attributes(const std::wstring& path,
                                                             DWORD attributes);

// Saves a shell link (IPersistFile::Save) as `path`, replacing a file that stands there. The
// undo deletes the link, or writes back the file it replaced; a replaced file that could not be
// kept (unreadable, or larger than a shortcut ever is) is left as the link by the undo.
[[nodiscard]] std::expected<Undo, HRESULT> save_shortcut(IPersistFile& link,
                                                         const std::wstring& path);

// Registry.

// A key opened or created, whether this call created it, and the undo: a key this call created
// is deleted again while it has no subkeys; an existing key has nothing to undo.
struct CreatedKey {
  UniqueKey key;
  bool created = false;
  Undo undo;
};

[[nodiscard]] std::expected<CreatedKey, LSTATUS> create_key(HKEY root, const std::wstring& path,
                                                            REGSAM access);

// Deletes a key that has no subkeys.
[[nodiscard]] std::expected<void, LSTATUS> delete_key(HKEY root, const std::wstring& path);

// Deletes a key with its values and every key below it.
[[nodiscard]] std::expected<void, LSTATUS> delete_key_tree(HKEY root, const std::wstring& path);

// Writes one value. The undo puts back the value that stood there (its type and data), or
// deletes the value when there was none; a value that could not be read first is left as this
// call wrote it.
[[nodiscard]] std::expected<Undo, LSTATUS> write_value(HKEY key, const std::wstring& name,
                                                       DWORD type, std::span<const std::byte> data);

[[nodiscard]] std::expected<void, LSTATUS> delete_value(HKEY key, const std::wstring& name);

}  // namespace quenwick
