#include "uninstall/hand_off.h"

#include <windows.h>

#include <cstdint>
#include <optional>

#include "base/file_system.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/random_text.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "payload/download_rules.h"  // path_error_text
#include "uninstall/uninstall.h"

namespace quenwick {
namespace {

constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomLength = 8;

std::unexpected<std::string> os_failure(DWORD error) {
  return std::unexpected(os_error_text(error));
}

// A new file in `temp` holding a copy of `program`; CopyFileW refuses a name that exists.
std::expected<std::string, std::string> place_copy(const std::string& program,
                                                   const std::string& temp) {
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::string> name =
        uninstaller_copy_name(random_letters_and_digits(kRandomLength));
    if (!name) return os_failure(ERROR_INVALID_NAME);
    const std::string path = join_path(temp, *name);
    if (CopyFileW(to_wide(program).c_str(), to_wide(path).c_str(), TRUE)) return path;
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        attempt + 1 == kNameAttempts) {
      return std::unexpected(path_error_text(os_error_text(error), path));
    }
  }
}

}  // namespace

std::expected<void, std::string> hand_off_to_copy(const std::string& folder, bool silent) {
  const std::optional<std::string> program = running_program_path();
  if (!program) return os_failure(ERROR_FILE_NOT_FOUND);
  const std::expected<std::string, std::string> temp = temp_folder();
  if (!temp) return std::unexpected(temp.error());
  const std::expected<std::string, std::string> copy = place_copy(*program, *temp);
  if (!copy) return std::unexpected(copy.error());

  // The one handle the copy inherits: this process, for waiting only.
  HANDLE raw = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &raw,
                       SYNCHRONIZE, TRUE, 0)) {
    const DWORD error = GetLastError();
    DeleteFileW(to_wide(*copy).c_str());
    return os_failure(error);
  }
  const UniqueHandle self(raw);

  std::wstring command_line = copy_command_line(
      to_wide(*copy), to_wide(folder),
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(self.get())), silent);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The temporary folder as current folder: the copy holds nothing in the install folder open.
  if (!CreateProcessW(to_wide(*copy).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, to_wide(*temp).c_str(), &startup, &started)) {
    const DWORD error = GetLastError();
    DeleteFileW(to_wide(*copy).c_str());
    return std::unexpected(path_error_text(os_error_text(error), *copy));
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  return {};
}

}  // namespace quenwick
