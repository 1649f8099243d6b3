#include "uninstall/hand_off.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/changes.h"
#include "base/file_system.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/random_text.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "uninstall/uninstall.h"

namespace quenwick {
namespace {

constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomLength = 8;

std::unexpected<std::string> os_failure(DWORD error) {
  return std::unexpected(os_error_text(error));
}

// A new file in `temp` holding a copy of `program`; the copy never replaces a name that exists.
std::expected<std::string, std::string> place_copy(const std::string& program,
                                                   const std::string& temp) {
  for (int attempt = 0;; ++attempt) {
    const std::optional<std::string> name =
        uninstaller_copy_name(random_letters_and_digits(kRandomLength));
    if (!name) return os_failure(ERROR_INVALID_NAME);
    const std::string path = join_path(temp, *name);
    // The copy stays after this process has ended: its undo is dropped.
    const std::expected<Undo, DWORD> copied = copy_to_new_file(to_wide(program), to_wide(path));
    if (copied) return path;
    const DWORD error = copied.error();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        attempt + 1 == kNameAttempts) {
      return std::unexpected(path_error_text(os_error_text(error), path));
    }
  }
}

}  // namespace

std::expected<StartedCopy, std::string> hand_off_to_copy(const std::string& folder, bool silent) {
  const std::optional<std::string> program = running_program_path();
  if (!program) return os_failure(ERROR_FILE_NOT_FOUND);
  const std::expected<std::string, std::string> temp = temp_folder();
  if (!temp) return std::unexpected(temp.error());
  const std::expected<std::string, std::string> copy = place_copy(*program, *temp);
  if (!copy) return std::unexpected(copy.error());
  const auto fail = [&](DWORD error) {
    (void)delete_file(to_wide(*copy));
    return os_failure(error);
  };

  // The handles the copy inherits: this process, for waiting only, and the write end of the
  // verdict pipe. The read end stays this process's alone.
  HANDLE raw = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &raw,
                       SYNCHRONIZE, TRUE, 0)) {
    return fail(GetLastError());
  }
  const UniqueHandle self(raw);
  UniqueHandle verdict_read;
  UniqueHandle verdict_write;
  if (!CreatePipe(verdict_read.put(), verdict_write.put(), nullptr, 0) ||
      !SetHandleInformation(verdict_write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return fail(GetLastError());
  }

  std::wstring command_line = copy_command_line(
      to_wide(*copy), to_wide(folder),
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(self.get())),
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(verdict_write.get())), silent);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The temporary folder as current folder: the copy holds nothing in the install folder open.
  if (!CreateProcessW(to_wide(*copy).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, to_wide(*temp).c_str(), &startup, &started)) {
    const DWORD error = GetLastError();
    (void)delete_file(to_wide(*copy));
    return std::unexpected(path_error_text(os_error_text(error), *copy));
  }
  const UniqueHandle thread(started.hThread);
  // The copy's inherited write end is now the only one: the pipe breaks when the copy ends.
  verdict_write.reset();
  return StartedCopy{UniqueHandle(started.hProcess), std::move(verdict_read)};
}

int wait_for_verdict(const StartedCopy& copy) {
  std::array<unsigned char, kVerdictSize> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(copy.verdict.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got),
                  &read, nullptr) ||
        read == 0) {
      break;  // the pipe broke: the copy has ended (or its end of the pipe is gone)
    }
    got += read;
  }
  if (got > 0) return read_verdict(std::span(bytes).first(got)).value_or(kExitIncomplete);

  // No verdict: the copy ends (or has ended) with its own exit code.
  DWORD code = kExitIncomplete;
  if (WaitForSingleObject(copy.process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(copy.process.get(), &code)) {
    return kExitIncomplete;
  }
  return static_cast<int>(code);
}

void hand_over_verdict(std::optional<std::uint64_t> pipe, int code) {
  if (!pipe) return;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(*pipe));
  // Only a pipe is written to, and owned from here on.
  if (GetFileType(handle) != FILE_TYPE_PIPE) return;
  const UniqueHandle verdict(handle);
  const std::array<unsigned char, kVerdictSize> bytes = verdict_bytes(code);
  DWORD written = 0;
  // A first stage that has ended (the write fails with a broken pipe) is told nothing.
  (void)WriteFile(verdict.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace quenwick
