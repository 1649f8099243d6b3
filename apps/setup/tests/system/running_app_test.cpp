#include "system/running_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "lib/text.h"
#include "lib/win_handles.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::ScratchFolder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What happened, in order: "query:N" for a Restart Manager list of N processes, "pause:MS".
using EventLog = std::vector<std::string>;

// Wine's Restart Manager always answers with an empty list: this one answers from a script.
class FakeRestartManager final : public RestartManager {
 public:
  struct Answer {
    DWORD status = ERROR_SUCCESS;
    UINT needed = 0;
    std::vector<std::uint32_t> processes;
    UINT reported_count = 0;  // the count handed back when it differs from the list's size
  };

  // Answers get_list; by default from `answers` in turn, the last one repeated.
  std::function<Answer()> next_answer = [this] {
    const Answer a = answers.at(std::min(queries, answers.size() - 1));
    ++queries;
    return a;
  };
  std::vector<Answer> answers{Answer{}};
  size_t queries = 0;
  DWORD start_status = ERROR_SUCCESS;
  DWORD register_status = ERROR_SUCCESS;
  EventLog* log = nullptr;

  int starts = 0;
  int ends = 0;
  std::vector<std::wstring> registered;
  std::vector<UINT> capacities;

  DWORD start_session(DWORD* session, wchar_t* key) override {
    ++starts;
    if (start_status != ERROR_SUCCESS) return start_status;
    *session = 77;
    key[CCH_RM_SESSION_KEY] = L'\0';  // the last unit of the key buffer is ours to write
    return ERROR_SUCCESS;
  }
  DWORD register_files(DWORD session, std::span<const wchar_t* const> files) override {
    EXPECT_EQ(session, 77u);
    for (const wchar_t* file : files) registered.emplace_back(file);
    return register_status;
  }
  DWORD get_list(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                 DWORD*) override {
    EXPECT_EQ(session, 77u);
    capacities.push_back(*count);
    const Answer a = next_answer();
    *needed = a.needed ? a.needed : static_cast<UINT>(a.processes.size());
    if (a.status == ERROR_SUCCESS) {
      for (size_t i = 0; i < a.processes.size() && i < *count; ++i) {
        processes[i] = RM_PROCESS_INFO{};
        processes[i].Process.dwProcessId = a.processes[i];
      }
      *count = a.reported_count ? a.reported_count : static_cast<UINT>(a.processes.size());
      if (log) log->push_back("query:" + std::to_string(a.processes.size()));
    }
    return a.status;
  }
  DWORD end_session(DWORD session) override {
    EXPECT_EQ(session, 77u);
    ++ends;
    return ERROR_SUCCESS;
  }
};

// ---- find_app_processes against a scripted Restart Manager

class FindAppProcessesTest : public ::testing::Test {
 protected:
  void create(const wchar_t* name) {
    const HANDLE file = CreateFileW((folder_ / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  std::string folder() const { return to_utf8(folder_.path()); }

  ScratchFolder folder_;
  FakeRestartManager rm_;
};

TEST_F(FindAppProcessesTest, NoWatchedFileAsksNothing) {
  create(L"quenwick-uninstall.exe");  // not watched
  EXPECT_THAT(find_app_processes(folder(), rm_), ::testing::IsEmpty());
  EXPECT_EQ(rm_.starts, 0);
}

TEST_F(FindAppProcessesTest, RegistersTheWatchedFilesThatExist) {
  const struct {
    std::vector<const wchar_t*> files;
    std::vector<std::wstring> registered;
  } cases[] = {
      {{L"quenwick.exe"}, {folder_ / L"quenwick.exe"}},
      {{L"quenwick.old"}, {folder_ / L"quenwick.old"}},
      {{L"quenwick.exe", L"quenwick.old"}, {folder_ / L"quenwick.exe", folder_ / L"quenwick.old"}},
  };
  for (const auto& c : cases) {
    for (const wchar_t* name : {L"quenwick.exe", L"quenwick.old"}) {
      DeleteFileW((folder_ / name).c_str());
    }
    for (const wchar_t* name : c.files) create(name);
    rm_.registered.clear();
    find_app_processes(folder(), rm_);
    EXPECT_EQ(rm_.registered, c.registered);
  }
}

// A folder given with a trailing backslash watches the same files.
TEST_F(FindAppProcessesTest, FolderWithTrailingSeparator) {
  create(L"quenwick.exe");
  find_app_processes(folder() + "\\", rm_);
  EXPECT_THAT(rm_.registered, ElementsAre(folder_ / L"quenwick.exe"));
}

TEST_F(FindAppProcessesTest, QueriesAndTheirResults) {
  using Answer = FakeRestartManager::Answer;
  const Answer more_6{ERROR_MORE_DATA, 6, {}};
  const std::vector<std::uint32_t> six{60, 10, 50, 20, 40, 30};
  const struct {
    const char* what;
    DWORD start_status;
    DWORD register_status;
    std::vector<Answer> answers;
    std::vector<std::uint32_t> expected;
    std::vector<UINT> capacities;
    int ends;
  } cases[] = {
      {"nobody uses the files", 0, 0, {Answer{}}, {}, {4}, 1},
      {"the list in the manager's order", 0, 0, {Answer{0, 0, {30, 10, 20}}}, {30, 10, 20}, {4}, 1},
      {"more data: room for the needed number plus 4",
       0,
       0,
       {more_6, Answer{0, 0, six}},
       six,
       {4, 10},
       1},
      {"more data needing less than the room",
       0,
       0,
       {Answer{ERROR_MORE_DATA, 2, {}}, Answer{0, 0, {1}}},
       {1},
       {4, 8},
       1},
      {"more data three times", 0, 0, {more_6}, {}, {4, 10, 14}, 1},
      {"more data, then a failure",
       0,
       0,
       {more_6, Answer{ERROR_INVALID_HANDLE, 0, {}}},
       {},
       {4, 10},
       1},
      {"a failed query", 0, 0, {Answer{ERROR_OUTOFMEMORY, 0, {}}}, {}, {4}, 1},
      {"a count beyond the room is cut to it",
       0,
       0,
       {Answer{0, 9, {1, 2, 3, 4}, 9}},
       {1, 2, 3, 4},
       {4},
       1},
      {"registration fails", 0, ERROR_ACCESS_DENIED, {Answer{0, 0, {1}}}, {}, {}, 1},
      {"no session", ERROR_OUTOFMEMORY, 0, {Answer{0, 0, {1}}}, {}, {}, 0},
  };
  create(L"quenwick.exe");
  for (const auto& c : cases) {
    FakeRestartManager rm;
    rm.start_status = c.start_status;
    rm.register_status = c.register_status;
    rm.answers = c.answers;
    EXPECT_EQ(find_app_processes(folder(), rm), c.expected) << c.what;
    EXPECT_EQ(rm.capacities, c.capacities) << c.what;
    EXPECT_EQ(rm.ends, c.ends) << c.what;
  }
}

// The system's Restart Manager, loaded on first use from System32: a file nobody uses.
TEST_F(FindAppProcessesTest, SystemRestartManagerFindsNobody) {
  create(L"quenwick.exe");
  EXPECT_THAT(find_app_processes(folder()), ::testing::IsEmpty());
}

// ---- close_running_app against real processes: copies of the stand-in application

// A pause that only records, or also waits (really, up to `wait_ms`) for the given processes to
// end, so that a process that is quitting has done so by the next query.
struct RecordingPause {
  EventLog* log;
  std::vector<HANDLE> processes;
  DWORD wait_ms = 0;

  void operator()(std::uint32_t milliseconds) const {
    log->push_back("pause:" + std::to_string(milliseconds));
    if (wait_ms && !processes.empty()) {
      WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), TRUE, wait_ms);
    }
  }
};

struct Standin {
  UniqueHandle process;
  DWORD id = 0;
  std::wstring trace;

  bool running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
  DWORD exit_code() const {
    WaitForSingleObject(process.get(), 10000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
  std::vector<std::string> trace_lines() const {
    std::ifstream file(to_utf8(trace));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      if (!line.starts_with("start ")) lines.push_back(line);
    }
    return lines;
  }
};

// A snapshot of all top-level windows: a walk with FindWindowExW ends early when the window it
// continues from is destroyed meanwhile.
HWND tray_window_of(DWORD id) {
  struct Search {
    DWORD id;
    HWND found = nullptr;
  } search{id};
  EnumWindows(
      [](HWND w, LPARAM context) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(context);
        wchar_t name[64] = {};
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == search.id && GetClassNameW(w, name, 64) &&
            std::wstring_view(name) == kTrayWindowClass) {
          search.found = w;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class CloseRunningAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("QUENWICK_STANDIN_EXE");
    ASSERT_NE(exe, nullptr);
    standin_exe_ = to_wide(exe);
    // The fake manager reports the stand-ins started from the install folder while they run.
    rm_.log = &log_;
    rm_.next_answer = [this] {
      FakeRestartManager::Answer a;
      for (const Standin* s : listed_) {
        if (s->running()) a.processes.push_back(s->id);
      }
      return a;
    };
  }
  void TearDown() override {
    for (Standin& s : started_) {
      if (s.running()) TerminateProcess(s.process.get(), 99);
      WaitForSingleObject(s.process.get(), 10000);
    }
  }

  // Copies the stand-in to `folder`\`name` and starts it with `mode`; returns once its tray
  // window exists.
  const Standin& start(const ScratchFolder& folder, const wchar_t* mode,
                       const wchar_t* name = L"quenwick.exe") {
    Standin& s = started_.emplace_back();
    start_process(s, folder, mode, name);
    return s;
  }

  void start_process(Standin& s, const ScratchFolder& folder, const wchar_t* mode,
                     const wchar_t* name) {
    const std::wstring exe = folder / name;
    CopyFileW(standin_exe_.c_str(), exe.c_str(), TRUE);
    s.trace = folder / L"trace.txt";
    std::wstring command = L"\"" + exe + L"\"";
    if (*mode) command += std::wstring(L" ") + mode;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // The stand-in inherits the variable that names its trace file.
    SetEnvironmentVariableW(L"QUENWICK_STANDIN_TRACE", s.trace.c_str());
    const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, folder.path().c_str(), &startup, &info);
    SetEnvironmentVariableW(L"QUENWICK_STANDIN_TRACE", nullptr);
    ASSERT_TRUE(started);
    CloseHandle(info.hThread);
    s.process.reset(info.hProcess);
    s.id = info.dwProcessId;
    for (int i = 0; i < 1000 && !tray_window_of(s.id); ++i) Sleep(10);
    ASSERT_NE(tray_window_of(s.id), nullptr);
  }

  bool close(const ScratchFolder& folder, DWORD pause_wait_ms) {
    RecordingPause pause{&log_, {}, pause_wait_ms};
    for (const Standin* s : listed_) pause.processes.push_back(s->process.get());
    return close_running_app(to_utf8(folder.path()), rm_, pause);
  }

  static std::vector<std::string> repeat(std::vector<std::string> events, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), events.begin(), events.end());
    return out;
  }

  std::wstring standin_exe_;
  ScratchFolder install_;
  ScratchFolder elsewhere_;
  EventLog log_;
  FakeRestartManager rm_;
  std::vector<const Standin*> listed_;
  std::list<Standin> started_;  // ended at tear-down
};

TEST_F(CloseRunningAppTest, NothingToCloseWithoutProgramFile) {
  EXPECT_TRUE(close(install_, 0));
  EXPECT_EQ(rm_.starts, 0);
  EXPECT_THAT(log_, ::testing::IsEmpty());
}

TEST_F(CloseRunningAppTest, NotRunningReturnsAtOnce) {
  ASSERT_TRUE(CopyFileW(standin_exe_.c_str(), (install_ / L"quenwick.exe").c_str(), TRUE));
  EXPECT_TRUE(close(install_, 0));
  EXPECT_THAT(log_, ElementsAre("query:0"));
}

// Started without arguments, the stand-in behaves like the application: it agrees and exits.
TEST_F(CloseRunningAppTest, AppThatAgreesIsLeftToQuit) {
  const Standin& app = start(install_, L"");
  ASSERT_FALSE(HasFatalFailure());
  listed_ = {&app};

  EXPECT_TRUE(close(install_, 5000));

  EXPECT_THAT(app.trace_lines(), ElementsAre("quit"));  // no WM_CLOSE
  EXPECT_EQ(app.exit_code(), 0u);                       // not terminated
  ASSERT_GE(log_.size(), 3u);
  EXPECT_EQ(log_.front(), "query:1");
  EXPECT_THAT(std::vector<std::string>(log_.end() - 2, log_.end()),
              ElementsAre("query:0", "pause:150"));
}

// ... and a WM_CLOSE closes it.
TEST_F(CloseRunningAppTest, StandinWithoutArgumentsClosesOnWmClose) {
  const Standin& app = start(install_, L"");
  ASSERT_FALSE(HasFatalFailure());
  PostMessageW(tray_window_of(app.id), WM_CLOSE, 0, 0);
  EXPECT_EQ(app.exit_code(), 0u);
  EXPECT_THAT(app.trace_lines(), ElementsAre("close"));
}

TEST_F(CloseRunningAppTest, AppThatRefusesGetsWmCloseWithoutWaiting) {
  const Standin& app = start(install_, L"refuse");
  ASSERT_FALSE(HasFatalFailure());
  listed_ = {&app};

  EXPECT_TRUE(close(install_, 5000));

  EXPECT_THAT(app.trace_lines(), ElementsAre("quit", "close"));
  EXPECT_EQ(app.exit_code(), 0u);
  ASSERT_GE(log_.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(log_.begin(), log_.begin() + 2),
              ElementsAre("query:1", "query:1"));
  EXPECT_THAT(std::vector<std::string>(log_.end() - 2, log_.end()),
              ElementsAre("query:0", "pause:150"));
}

// Ignoring the request and WM_CLOSE: three seconds of pauses after WM_CLOSE, then terminated
// with exit code 1.
TEST_F(CloseRunningAppTest, AppThatIgnoresEverythingIsTerminated) {
  const Standin& app = start(install_, L"ignore");
  ASSERT_FALSE(HasFatalFailure());
  listed_ = {&app};

  EXPECT_TRUE(close(install_, 0));

  EXPECT_THAT(app.trace_lines(), ElementsAre("quit", "close"));
  EXPECT_EQ(app.exit_code(), 1u);
  std::vector<std::string> expected = {"query:1", "query:1"};
  const std::vector<std::string> stage_2_wait = repeat({"query:1", "pause:150"}, 20);
  expected.insert(expected.end(), stage_2_wait.begin(), stage_2_wait.end());
  expected.insert(expected.end(), {"query:1", "query:0", "pause:150"});
  EXPECT_EQ(log_, expected);
}

// A hung app times out (not accepted, no wait), never handles WM_CLOSE and is terminated.
TEST_F(CloseRunningAppTest, HungAppIsTerminated) {
  const Standin& app = start(install_, L"hang");
  ASSERT_FALSE(HasFatalFailure());
  listed_ = {&app};

  EXPECT_TRUE(close(install_, 0));

  EXPECT_THAT(app.trace_lines(), ElementsAre("quit"));
  EXPECT_EQ(app.exit_code(), 1u);
  ASSERT_GE(log_.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(log_.begin(), log_.begin() + 2),
              ElementsAre("query:1", "query:1"));
}

TEST_F(CloseRunningAppTest, AppRunningFromAnotherFolderIsLeftAlone) {
  const Standin& ours = start(install_, L"refuse");
  const Standin& theirs = start(elsewhere_, L"refuse");
  ASSERT_FALSE(HasFatalFailure());
  listed_ = {&ours};

  EXPECT_TRUE(close(install_, 5000));

  EXPECT_THAT(ours.trace_lines(), ElementsAre("quit", "close"));
  EXPECT_THAT(theirs.trace_lines(), ::testing::IsEmpty());
  EXPECT_TRUE(theirs.running());
}

// The set-aside copy of an earlier update is watched as well.
TEST_F(CloseRunningAppTest, AppRunningFromSetAsideCopyIsClosed) {
  const Standin& app = start(install_, L"", L"quenwick.old");
  ASSERT_FALSE(HasFatalFailure());
  listed_ = {&app};

  EXPECT_TRUE(close(install_, 5000));

  EXPECT_THAT(rm_.registered, ::testing::Each(install_ / L"quenwick.old"));
  EXPECT_THAT(app.trace_lines(), ElementsAre("quit"));
  EXPECT_EQ(app.exit_code(), 0u);
}

// A process that cannot be opened (here: one that does not exist) is skipped, and the files are
// still in use at the end: 20 checks after WM_CLOSE, 20 after terminating, one last query.
TEST_F(CloseRunningAppTest, FilesStillInUseAfterEveryStage) {
  ASSERT_TRUE(CopyFileW(standin_exe_.c_str(), (install_ / L"quenwick.exe").c_str(), TRUE));
  rm_.next_answer = [] { return FakeRestartManager::Answer{0, 0, {0x7FFFFFF0}}; };

  EXPECT_FALSE(close(install_, 0));

  std::vector<std::string> expected = {"query:1", "query:1"};
  const std::vector<std::string> wait = repeat({"query:1", "pause:150"}, 20);
  expected.insert(expected.end(), wait.begin(), wait.end());
  expected.push_back("query:1");
  expected.insert(expected.end(), wait.begin(), wait.end());
  expected.push_back("query:1");
  EXPECT_EQ(log_, expected);
}

TEST_F(CloseRunningAppTest, NoRestartManagerSessionCountsAsReleased) {
  ASSERT_TRUE(CopyFileW(standin_exe_.c_str(), (install_ / L"quenwick.exe").c_str(), TRUE));
  rm_.start_status = ERROR_OUTOFMEMORY;
  EXPECT_TRUE(close(install_, 0));
  EXPECT_EQ(rm_.starts, 1);
  EXPECT_THAT(log_, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quenwick
