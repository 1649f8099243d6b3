// Runs a registered command line the way Installed apps does, for the whole-program tests and
// the demo:
//
//   command_runner [--started-only] "COMMAND LINE"
//
// The command line is handed to CreateProcessW unchanged, with no application name, so that the
// system finds the program in it by its own rules (a quoted path, then the arguments). It waits
// for that process, then for every process the process started (an uninstaller that hands its
// work to a copy of itself), and prints one line per process, UTF-8: "exit=<code>\t<program>",
// the program's full path (or only its file name when the system could not say it yet).
// With --started-only it waits for the started process alone, as Installed apps and package
// managers do, prints its line and then "waited_ms=<milliseconds from its start to its end>", and
// returns at once: what the process started may still run.
// Its own exit code is 0 when it could run the command line, 2 when not.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/win_handles.h"

namespace {

using quenwick::UniqueHandle;

std::wstring image_path(HANDLE process) {
  wchar_t path[32768];
  DWORD length = 32768;
  return QueryFullProcessImageNameW(process, 0, path, &length) ? std::wstring(path, length)
                                                               : std::wstring();
}

void report(HANDLE process, const std::wstring& program) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  std::printf("exit=%lu\t%s\n", static_cast<unsigned long>(code),
              quenwick::to_utf8(program).c_str());
}

struct Child {
  UniqueHandle process;
  std::wstring program;
};

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// Adds the processes whose parent is `parent` and that are not in `children` yet, opened for
// waiting (with their program path taken at once) before they can end unseen. A process that
// is older than the parent is not its child: its own parent had the same id and has ended (Wine
// hands a freed process id to the next new process at once), and it may live as long as the
// prefix (Wine's desktop process).
void add_children_of(DWORD parent, std::uint64_t parent_created, std::vector<Child>& children) {
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != parent) continue;
    bool known = false;
    for (const Child& child : children) {
      known = known || GetProcessId(child.process.get()) == entry.th32ProcessID;
    }
    if (known) continue;
    UniqueHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process || creation_time(process.get()) < parent_created) continue;
    // A process that has only just been created may not know its program yet (Wine): it is
    // asked again while it runs, and its file name from the snapshot stands in at the end.
    std::wstring program = image_path(process.get());
    for (int i = 0; program.empty() && i < 500 && WaitForSingleObject(process.get(), 10) != 0;
         ++i) {
      program = image_path(process.get());
    }
    if (program.empty()) program = entry.szExeFile;
    children.push_back(Child{std::move(process), std::move(program)});
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool started_only = argc == 3 && std::wstring_view(argv[1]) == L"--started-only";
  if (argc != 2 && !started_only) return 2;
  std::wstring command_line = argv[argc - 1];
  const ULONGLONG start = GetTickCount64();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  const std::wstring program = image_path(process.get());
  if (started_only) {
    report(process.get(), program);
    std::printf("waited_ms=%llu\n", static_cast<unsigned long long>(GetTickCount64() - start));
    std::fflush(stdout);
    return 0;
  }
  // The children are looked for while the process runs, and once more after it has ended: a
  // child started just before its end is seen in the last look.
  const std::uint64_t created = creation_time(process.get());
  std::vector<Child> children;
  while (WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
    add_children_of(started.dwProcessId, created, children);
  }
  add_children_of(started.dwProcessId, created, children);
  report(process.get(), program);
  for (const Child& child : children) report(child.process.get(), child.program);
  std::fflush(stdout);
  return 0;
}
