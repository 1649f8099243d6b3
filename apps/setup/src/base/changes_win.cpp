#include "base/changes.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/disk_changes.h"
#include "base/text.h"

namespace quenwick {
namespace {

// A shortcut is a few kilobytes; a larger file of that name is not kept to be put back.
constexpr std::size_t kMaxKeptShortcutBytes = 1 << 20;

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The outcome of a Windows call that reports failure as FALSE, its error left in
// GetLastError: the change is reported when the call succeeded. Given the call's result at
// once, so that nothing runs between the failing call and the reading of its error.
std::expected<void, DWORD> reported(BOOL succeeded, DiskChange change, std::wstring_view path) {
  if (!succeeded) return std::unexpected(GetLastError());
  note_disk_change(change, path);
  return {};
}

// The same for a registry call, which returns its error.
std::expected<void, LSTATUS> reported_status(LSTATUS status, DiskChange change,
                                             std::wstring_view path) {
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  note_disk_change(change, path);
  return {};
}

// The undo of a folder this process made: it goes only while it is empty.
Undo remove_folder_undo(std::wstring path) {
  return Undo([path = std::move(path)] { (void)remove_folder(path); });
}

Undo delete_file_undo(std::wstring path) {
  return Undo([path = std::move(path)] { (void)delete_file(path); });
}

// Creates or truncates the file and writes `data` through to the disk.
std::expected<void, DWORD> write_whole_file(const std::wstring& path, std::string_view data) {
  if (data.size() > 0xFFFF'FFFFu) return std::unexpected(DWORD{ERROR_FILE_TOO_LARGE});
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!file) return std::unexpected(GetLastError());
  note_disk_change(DiskChange::FileCreated, path);
  DWORD written = 0;
  if (!WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    return std::unexpected(GetLastError());
  }
  if (written != data.size()) return std::unexpected(DWORD{ERROR_WRITE_FAULT});
  note_disk_change(DiskChange::FileWritten, path);
  return {};
}

// What puts back the file that stands at `path` now, before it is written over: its bytes
// written back, or the new file deleted when there was none. Nothing when it cannot be kept.
Undo restore_file_undo(const std::wstring& path) {
  const std::string name = to_utf8(path);
  if (!path_exists(name)) return delete_file_undo(path);
  std::optional<std::string> previous = read_small_file(name, kMaxKeptShortcutBytes);
  if (!previous) return {};
  return Undo([path, previous = std::move(*previous)] { (void)write_whole_file(path, previous); });
}

// A value's type and data as it stands.
struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<std::byte> data;
};

// A value's type and data; absent when there is none; an error for any other failure.
std::expected<std::optional<StoredValue>, LSTATUS> read_value(HKEY key, const std::wstring& name) {
  // The data may change between the size query and the read: a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    StoredValue value{type, std::vector<std::byte>(size)};
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data.data()), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    value.type = type;
    value.data.resize(size);
    return value;
  }
  return std::unexpected(LSTATUS{ERROR_MORE_DATA});
}

LSTATUS set_value(HKEY key, const std::wstring& name, DWORD type, std::span<const std::byte> data) {
  if (data.size() > 0xFFFF'FFFFu) return ERROR_INVALID_PARAMETER;
  const LSTATUS status =
      RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
  if (status == ERROR_SUCCESS) note_disk_change(DiskChange::ValueWritten, name);
  return status;
}

}  // namespace

// Folders.

std::expected<Undo, DWORD> make_folder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return std::unexpected(GetLastError());
  note_disk_change(DiskChange::FolderMade, path);
  return remove_folder_undo(path);
}

std::expected<Undo, DWORD> make_folder_tree(std::wstring folder) {
  while (folder.size() > 1 && is_separator(folder.back()) && !folder.ends_with(L":\\")) {
    folder.pop_back();
  }
  if (is_directory(to_utf8(folder))) return Undo{};
  std::expected<Undo, DWORD> made = make_folder(folder);
  if (made) return made;
  DWORD error = made.error();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 0) {
      // "C:\x" has the parent "C:\".
      const std::wstring parent = folder.substr(0, folder[cut - 1] == L':' ? cut + 1 : cut);
      if (parent != folder) {
        // Parents made on the way stay: their undo is dropped.
        if (auto parents = make_folder_tree(parent); !parents) return parents;
        made = make_folder(folder);
        if (made) return made;
        error = made.error();
      }
    }
  }
  // Another process may have made it meanwhile.
  if (is_directory(to_utf8(folder))) return Undo{};
  return std::unexpected(error);
}

std::expected<void, DWORD> remove_folder(const std::wstring& path) {
  return reported(RemoveDirectoryW(path.c_str()), DiskChange::FolderRemoved, path);
}

// Files.

NewFile::NewFile(UniqueHandle handle, std::wstring path, NewFileKind kind) noexcept
    : handle_(std::move(handle)), path_(std::move(path)), kind_(kind) {}

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::move(other.handle_)), path_(std::move(other.path_)), kind_(other.kind_) {}

NewFile::~NewFile() {
  close();
}

void NewFile::close() noexcept {
  if (!handle_) return;
  handle_.reset();
  // The system deletes a temporary file with its last handle.
  if (kind_ == NewFileKind::Temporary) note_disk_change(DiskChange::FileDeleted, path_);
}

std::expected<void, DWORD> NewFile::write(std::span<const std::byte> data) const {
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x4000'0000));
    DWORD written = 0;
    if (!WriteFile(handle_.get(), data.data(), piece, &written, nullptr)) {
      return std::unexpected(GetLastError());
    }
    if (written == 0) return std::unexpected(DWORD{ERROR_SUCCESS});
    data = data.subspan(written);
  }
  return {};
}

std::expected<void, DWORD> NewFile::complete(bool flush) {
  if (flush && !FlushFileBuffers(handle_.get())) return std::unexpected(GetLastError());
  note_disk_change(DiskChange::FileWritten, path_);
  return {};
}

Undo NewFile::undo() {
  // A temporary file goes with its handle: nothing is left to undo by name.
  if (kind_ == NewFileKind::Temporary) return {};
  return delete_file_undo(path_);
}

std::expected<NewFile, DWORD> create_file(std::wstring path, NewFileKind kind) {
  const bool temporary = kind == NewFileKind::Temporary;
  const DWORD access =
      temporary ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  const DWORD flags =
      temporary ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
  UniqueHandle handle(CreateFileW(path.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  temporary ? CREATE_NEW : CREATE_ALWAYS, flags, nullptr));
  if (!handle) return std::unexpected(GetLastError());
  note_disk_change(DiskChange::FileCreated, path);
  return NewFile(std::move(handle), std::move(path), kind);
}

std::expected<Undo, DWORD> copy_to_new_file(const std::wstring& from, const std::wstring& to) {
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return std::unexpected(GetLastError());
  // A copy is a new file with all of its bytes: created, then written.
  note_disk_change(DiskChange::FileCreated, to);
  note_disk_change(DiskChange::FileWritten, to);
  return delete_file_undo(to);
}

std::expected<Undo, DWORD> move_file(const std::wstring& from, const std::wstring& to,
                                     DWORD flags) {
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) return std::unexpected(GetLastError());
  note_disk_change(DiskChange::FileMoved, from, to);
  return Undo([from, to] { (void)move_file(to, from, MOVEFILE_WRITE_THROUGH); });
}

std::expected<void, DWORD> delete_file(const std::wstring& path) {
  return reported(DeleteFileW(path.c_str()), DiskChange::FileDeleted, path);
}

bool delete_file_if_identity(const std::wstring& path, const FileIdentity& identity) {
  // A link is looked at as itself, never followed to a file elsewhere.
  UniqueHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || open_file_identity(file.get()) != identity) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return false;
  }
  file.reset();  // the file goes with its last handle
  note_disk_change(DiskChange::FileDeleted, path);
  return true;
}

Undo undo_placement(std::wstring path, const FileIdentity& identity) {
  return Undo(
      [path = std::move(path), identity] { (void)delete_file_if_identity(path, identity); });
}

std::expected<Undo, DWORD> set_file_attributes(const std::wstring& path, DWORD attributes) {
  const DWORD previous = GetFileAttributesW(path.c_str());
  if (!SetFileAttributesW(path.c_str(), attributes)) return std::unexpected(GetLastError());
  note_disk_change(DiskChange::AttributesChanged, path);
  if (previous == INVALID_FILE_ATTRIBUTES) return Undo{};
  return Undo([path, previous] { (void)set_file_attributes(path, previous); });
}

std::expected<Undo, HRESULT> save_shortcut(IPersistFile& link, const std::wstring& path) {
  Undo undo = restore_file_undo(path);
  if (const HRESULT hr = link.Save(path.c_str(), TRUE); FAILED(hr)) return std::unexpected(hr);
  note_disk_change(DiskChange::ShortcutSaved, path);
  return undo;
}

// Registry.

std::expected<CreatedKey, LSTATUS> create_key(HKEY root, const std::wstring& path, REGSAM access) {
  CreatedKey result;
  DWORD disposition = 0;
  const LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         access, nullptr, result.key.put(), &disposition);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  result.created = disposition == REG_CREATED_NEW_KEY;
  if (result.created) {
    note_disk_change(DiskChange::KeyCreated, path);
    result.undo = Undo([root, path] { (void)delete_key(root, path); });
  }
  return result;
}

std::expected<void, LSTATUS> delete_key(HKEY root, const std::wstring& path) {
  return reported_status(RegDeleteKeyW(root, path.c_str()), DiskChange::KeyDeleted, path);
}

std::expected<void, LSTATUS> delete_key_tree(HKEY root, const std::wstring& path) {
  return reported_status(RegDeleteTreeW(root, path.c_str()), DiskChange::KeyDeleted, path);
}

std::expected<Undo, LSTATUS> write_value(HKEY key, const std::wstring& name, DWORD type,
                                         std::span<const std::byte> data) {
  // A handle of the undo's own to the same key (an empty sub-key names the key itself), which
  // stays valid after the caller has closed its own; and through it the value as it stands.
  UniqueKey own;
  std::optional<std::optional<StoredValue>> previous;
  if (RegOpenKeyExW(key, L"", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, own.put()) == ERROR_SUCCESS) {
    if (auto read = read_value(own.get(), name)) previous = std::move(*read);
  }
  if (const LSTATUS status = set_value(key, name, type, data); status != ERROR_SUCCESS) {
    return std::unexpected(status);
  }
  if (!previous) return Undo{};
  return Undo([own = std::move(own), name, previous = std::move(*previous)] {
    if (previous) {
      (void)set_value(own.get(), name, previous->type, previous->data);
    } else {
      (void)delete_value(own.get(), name);
    }
  });
}

std::expected<void, LSTATUS> delete_value(HKEY key, const std::wstring& name) {
  return reported_status(RegDeleteValueW(key, name.c_str()), DiskChange::ValueDeleted, name);
}

}  // namespace quenwick
