// Shared fixtures of the file-replacement and install-transaction tests: payload archives
// written to a scratch folder and a stand-in application running from a
// chosen path.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_builder.h"
#include "lib/text.h"
#include "lib/win_handles.h"
#include "scratch.h"

namespace quenwick::test_support {

// A payload archive on disk with its directory as the reader lists it.
struct PayloadArchive {
  std::string path;
  std::vector<ArchiveEntry> entries;

  const ArchiveEntry& entry(std::string_view name) const {
    for (const ArchiveEntry& e : entries) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << "no member " << name;
    return entries.front();
  }
};

inline PayloadArchive write_archive(const ScratchFolder& folder, const std::wstring& name,
                                    const std::vector<testing::ZipMember>& members) {
  const std::wstring path = folder / name;
  EXPECT_TRUE(write_file(path, testing::build_zip(members).bytes));
  PayloadArchive archive{to_utf8(path), {}};
  auto entries = open_archive(archive.path);
  EXPECT_TRUE(entries.has_value());
  if (entries) archive.entries = std::move(*entries);
  return archive;
}

// A deflated member whose directory records a CRC-32 that its data does not have: every byte
// reads, and the last read fails.
inline testing::ZipMember damaged_member(std::string name, std::string data) {
  testing::ZipMember member{std::move(name), std::move(data), 8};
  member.crc32 = testing::crc32_of(member.data) ^ 1;
  return member;
}

inline HWND tray_window_of(DWORD process_id) {
  struct Search {
    DWORD id;
    HWND found = nullptr;
  } search{process_id};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        wchar_t name[64];
        GetWindowThreadProcessId(window, &owner);
        if (owner == s.id && GetClassNameW(window, name, 64) &&
            std::wstring_view(name) == L"QuenwickTrayWindow") {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The stand-in application copied to `path` and started from there; ended when the owner goes.
class RunningStandin {
 public:
  explicit RunningStandin(const std::wstring& path) {
    const char* standin = std::getenv("QUENWICK_STANDIN_EXE");
    if (!standin || !CopyFileW(to_wide(standin).c_str(), path.c_str(), FALSE)) {
      ADD_FAILURE() << "couldn't copy the stand-in to " << to_utf8(path);
      return;
    }
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      ADD_FAILURE() << "couldn't start " << to_utf8(path);
      return;
    }
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    for (int i = 0; i < 1000 && !tray_window_of(id_); ++i) Sleep(10);
    EXPECT_NE(tray_window_of(id_), nullptr);
  }
  ~RunningStandin() {
    if (running()) TerminateProcess(process_.get(), 99);
    WaitForSingleObject(process_.get(), 10000);
  }
  RunningStandin(const RunningStandin&) = delete;
  RunningStandin& operator=(const RunningStandin&) = delete;

  bool running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }
  DWORD id() const { return id_; }
  // Waits up to `ms` for the process to end.
  bool ended_within(DWORD ms) const {
    return !process_ || WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
  }

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
};

}  // namespace quenwick::test_support
