#include "install/install_transaction.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "base/disk_changes.h"
#include "base/file_system.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "install/file_replacement.h"
#include "install/install_paths.h"
#include "system/installation.h"
#include "system/known_folders.h"
#include "system/registry.h"
#include "system/shortcut.h"

namespace quenwick {
namespace {

constexpr std::uint32_t kProgramEnd = 950;
constexpr std::uint32_t kUninstallerEnd = 980;
constexpr std::uint32_t kDone = 1000;

// The changes this run makes, each recorded as it is made, with what it takes to undo it. A
// failed or cancelled fresh installation undoes them in reverse order; an update keeps them.
// Only what this run made is ever undone: nothing outside the install folder, the shortcuts it
// wrote and the uninstall entry is touched, and what stood there before is put back.

// The install folder, made by this run: removed again when it is empty.
struct MadeFolder {
  std::string path;
};

// A program file placed where no file stood: deleted while it is still the file this run placed.
// Another run or the user may have put another file at its name since; that one stays.
struct PlacedFile {
  std::string path;
  FileIdentity identity;
};

// A shortcut written by this run: deleted, or the file it replaced written back.
struct WrittenShortcut {
  std::string path;
  std::optional<std::string> previous;
};

// The uninstall entry, from the moment its key is open: a key this run created is deleted;
// an existing key gets its previous values back.
struct WrittenUninstallEntry {
  bool key_created = false;
  std::vector<SavedValue> previous;
};

using Change = std::variant<MadeFolder, PlacedFile, WrittenShortcut, WrittenUninstallEntry>;

// A shortcut is a few kilobytes; a larger file of that name is not kept to be put back.
constexpr std::size_t kMaxKeptShortcutBytes = 1 << 20;

void delete_file(const std::string& path) {
  const std::wstring wide = to_wide(path);
  if (DeleteFileW(wide.c_str())) note_disk_change(DiskChange::FileDeleted, wide);
}

void undo(const MadeFolder& change) {
  const std::wstring folder = to_wide(change.path);
  // Only when empty.
  if (RemoveDirectoryW(folder.c_str())) note_disk_change(DiskChange::FolderRemoved, folder);
}
void undo(const PlacedFile& change) {
  (void)delete_file_if_identity(change.path, change.identity);  // best effort
}
void undo(const WrittenShortcut& change) {
  if (change.previous) {
    (void)write_small_file(change.path, *change.previous);  // best effort
  } else {
    delete_file(change.path);
  }
}
void undo(const WrittenUninstallEntry& change) {
  if (change.key_created) {
    delete_uninstall_key();
  } else {
    restore_uninstall_values(change.previous);
  }
}

// The changes of one run in the order they were made: each is recorded as soon as it is on the
// machine, and only then.
class ChangeRecord {
 public:
  void add(Change change) { changes_.push_back(std::move(change)); }

  // Takes a failed first installation away again, last change first. Every failure is ignored.
  void roll_back() const {
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
      std::visit([](const auto& c) { undo(c); }, *change);
    }
  }

 private:
  std::vector<Change> changes_;
};

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Creates `folder` and every missing parent; a folder that exists already (a drive root
// included) is success. Success tells whether this call made `folder` itself; the error is the
// Windows error code of the folder that could not be made (a file in the way gives
// ERROR_ALREADY_EXISTS).
[[nodiscard]] std::expected<bool, DWORD> create_folder_tree(std::wstring folder) {
  while (folder.size() > 1 && is_separator(folder.back()) && !folder.ends_with(L":\\")) {
    folder.pop_back();
  }
  if (is_directory(to_utf8(folder))) return false;
  if (CreateDirectoryW(folder.c_str(), nullptr)) {
    note_disk_change(DiskChange::FolderMade, folder);
    return true;
  }
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 0) {
      // "C:\x" has the parent "C:\".
      const std::wstring parent = folder.substr(0, folder[cut - 1] == L':' ? cut + 1 : cut);
      if (parent != folder) {
        if (auto made = create_folder_tree(parent); !made) return made;
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
          note_disk_change(DiskChange::FolderMade, folder);
          return true;
        }
        error = GetLastError();
      }
    }
  }
  // Another process may have made it meanwhile.
  if (is_directory(to_utf8(folder))) return false;
  return std::unexpected(error);
}

// One run of the transaction: what it was handed, and the record of what it has changed, which
// every step adds to as it makes its change.
struct Transaction {
  const PayloadFiles& files;
  const InstallRequest& request;
  JobStatus& status;
  std::uint32_t progress_start;
  const TransactionSystem& system;
  ChangeRecord changes;

  InstallOutcome run();
  InstallOutcome place_files();
  InstallOutcome place_file(const ArchiveEntry& entry, const std::string& target,
                            std::uint32_t start, std::uint32_t end, CancelMode cancel);
  [[nodiscard]] std::expected<void, std::string> write_shortcut(const std::string& path,
                                                                const std::string& target);
};

// Writes a shortcut and records it. A file that stood at its path is kept to be put back; one
// that cannot be kept is overwritten all the same but left alone by a rollback.
std::expected<void, std::string> Transaction::write_shortcut(const std::string& path,
                                                             const std::string& target) {
  const bool existed = path_exists(path);
  std::optional<std::string> previous;
  if (existed) previous = read_small_file(path, kMaxKeptShortcutBytes);
  std::expected<void, std::string> created = create_shortcut(path, target);
  // A shortcut that could not be written was not written at all.
  if (created && (!existed || previous)) {
    changes.add(WrittenShortcut{path, std::move(previous)});
  }
  return created;
}

// Replaces one program file and records it when no file stood at its place before. A file whose
// identity the system could not say is not recorded: a rollback leaves it rather than risk
// deleting a file that is not this run's.
InstallOutcome Transaction::place_file(const ArchiveEntry& entry, const std::string& target,
                                       std::uint32_t start, std::uint32_t end, CancelMode cancel) {
  const bool existed = path_exists(target);
  std::optional<FileIdentity> placed;
  InstallOutcome outcome =
      replace_file(files.archive_path, entry, target, status, start, end, cancel, &placed);
  if (outcome.is_success() && !existed && placed) changes.add(PlacedFile{target, *placed});
  return outcome;
}

// The steps after the folder exists, each change recorded as it is made.
InstallOutcome Transaction::place_files() {
  const std::string& folder = request.install_folder;
  // What still runs after the last closing stage is set aside by the file replacement.
  if (request.close_running_app) (void)close_running_app(folder, system.restart_manager);

  const std::string program = join_path(folder, kProgramFileName);
  InstallOutcome outcome =
      place_file(files.program, program, progress_start, kProgramEnd, CancelMode::Honoured);
  if (!outcome.is_success()) return outcome;
  outcome = place_file(files.uninstaller, join_path(folder, kUninstallerFileName), kProgramEnd,
                       kUninstallerEnd, CancelMode::Ignored);
  if (!outcome.is_success()) return outcome;

  const std::optional<std::string> start_menu = start_menu_shortcut_path();
  if (!start_menu) return InstallOutcome::failed("Couldn't find the Start menu folder.");
  if (auto created = write_shortcut(*start_menu, program); !created) {
    return InstallOutcome::failed(
        fill_template("Couldn't create the Start menu shortcut: {}", {created.error()}));
  }

  if (request.desktop_shortcut) {
    // A missing desktop shortcut never fails an installation.
    if (const std::optional<std::string> desktop = desktop_shortcut_path()) {
      (void)write_shortcut(*desktop, program);
    }
  }

  {
    std::expected<UninstallKey, std::string> key = create_uninstall_key();
    std::expected<void, std::string> written;
    if (key) {
      WrittenUninstallEntry change{key->created, {}};
      if (!key->created) change.previous = save_uninstall_values(key->key.get());
      changes.add(std::move(change));
      written = write_uninstall_entry(key->key.get(), folder, estimated_size_kib(files),
                                      system.write_registry_value);
    } else {
      written = std::unexpected(std::move(key.error()));
    }
    if (!written) {
      return InstallOutcome::failed(
          fill_template("Couldn't add Quenwick to Installed apps: {}", {written.error()}));
    }
  }  // the key is closed before anything else happens
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  status.set_progress(kDone);
  return InstallOutcome::success();
}

InstallOutcome Transaction::run() {
  if (status.cancel_requested()) return InstallOutcome::cancelled();
  // A folder whose program files or uninstall command lines Windows could not use is refused
  // before anything is made: such an installation could not be started or uninstalled.
  if (!installation_paths_fit(request.install_folder)) {
    return InstallOutcome::failed(
        fill_template(kFolderTooLongMessage, {kProductName, request.install_folder}));
  }
  // A folder that holds the program, or only its set-aside copy (an update ended between its
  // two moves), holds an installation, which is never rolled back: completing it deletes that
  // copy once the new program is in place.
  const std::string& install_folder = request.install_folder;
  const bool fresh = installation_in(install_folder) == Installation::None;

  const std::expected<bool, DWORD> made = create_folder_tree(to_wide(install_folder));
  if (!made) {
    // Nothing was placed, so nothing is taken away.
    return InstallOutcome::failed(
        fill_template("Couldn't create {}: {}", {install_folder, os_error_text(made.error())}));
  }
  if (*made) changes.add(MadeFolder{install_folder});
  InstallOutcome outcome = place_files();
  if (fresh && !outcome.is_success()) changes.roll_back();
  return outcome;
}

}  // namespace

std::uint32_t estimated_size_kib(const PayloadFiles& files) {
  const std::uint64_t kib =
      (files.program.uncompressed_size + files.uninstaller.uncompressed_size) >> 10;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(kib, std::numeric_limits<std::uint32_t>::max()));
}

InstallOutcome run_install_transaction(const PayloadFiles& files, const InstallRequest& request,
                                       JobStatus& status, std::uint32_t progress_start,
                                       const TransactionSystem& system) {
  return Transaction{files, request, status, progress_start, system, {}}.run();
}

}  // namespace quenwick
