#include "system/running_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/win_handles.h"
#include "fake_restart_manager.h"
#include "scratch.h"
#include "standin_process.h"

namespace quenwick {
namespace {

using test_support::FakeRestartManager;
using test_support::listing;
using test_support::RunningStandin;
using test_support::ScratchFolder;
using test_support::tray_window_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What happened, in order: "query:N" for a Restart Manager list of N processes, "pause:MS".
using EventLog = std::vector<std::string>;

// A running stand-in's entry, with its real start time.
RM_PROCESS_INFO listing(const RunningStandin& standin, RM_APP_TYPE type = RmMainWindow) {
  return listing(standin.id(), standin.start_time(), type);
}

std::vector<DWORD> ids(const std::vector<RM_PROCESS_INFO>& entries) {
  std::vector<DWORD> result;
  for (const RM_PROCESS_INFO& entry : entries) result.push_back(entry.Process.dwProcessId);
  return result;
}

std::vector<DWORD> ids(const std::vector<AppProcess>& processes) {
  std::vector<DWORD> result;
  for (const AppProcess& process : processes) result.push_back(process.id);
  return result;
}

// ---- the Restart Manager query and the filter, against a scripted Restart Manager

class FindAppProcessesTest : public ::testing::Test {
 protected:
  void create(const wchar_t* name) { ASSERT_TRUE(test_support::write_file(folder_ / name, "")); }
  std::string folder() const { return to_utf8(folder_.path()); }

  ScratchFolder folder_;
  FakeRestartManager rm_;
};

TEST_F(FindAppProcessesTest, NoWatchedFileAsksNothing) {
  create(L"quenwick-uninstall.exe");  // not watched
  EXPECT_THAT(find_app_processes(folder(), rm_), IsEmpty());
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
    (void)find_app_processes(folder(), rm_);
    EXPECT_EQ(rm_.registered, c.registered);
  }
}

// A folder given with a trailing backslash watches the same files.
TEST_F(FindAppProcessesTest, FolderWithTrailingSeparator) {
  create(L"quenwick.exe");
  (void)find_app_processes(folder() + "\\", rm_);
  EXPECT_THAT(rm_.registered, ElementsAre(folder_ / L"quenwick.exe"));
}

TEST_F(FindAppProcessesTest, QueriesAndTheirResults) {
  using Answer = FakeRestartManager::Answer;
  const auto list = [](std::vector<DWORD> pids) {
    std::vector<RM_PROCESS_INFO> entries;
    for (const DWORD pid : pids) entries.push_back(listing(pid));
    return entries;
  };
  const Answer more_6{ERROR_MORE_DATA, 6, {}};
  const std::vector<DWORD> six{60, 10, 50, 20, 40, 30};
  const struct {
    const char* what;
    DWORD start_status;
    DWORD register_status;
    std::vector<Answer> answers;
    std::vector<DWORD> expected;
    std::vector<UINT> capacities;
    int ends;
  } cases[] = {
      {"nobody uses the files", 0, 0, {Answer{}}, {}, {4}, 1},
      {"the list in the manager's order",
       0,
       0,
       {Answer{0, 0, list({30, 10, 20})}},
       {30, 10, 20},
       {4},
       1},
      {"more data: room for the needed number plus 4",
       0,
       0,
       {more_6, Answer{0, 0, list(six)}},
       six,
       {4, 10},
       1},
      {"more data needing less than the room",
       0,
       0,
       {Answer{ERROR_MORE_DATA, 2, {}}, Answer{0, 0, list({1})}},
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
       {Answer{0, 9, list({1, 2, 3, 4}), 9}},
       {1, 2, 3, 4},
       {4},
       1},
      {"registration fails", 0, ERROR_ACCESS_DENIED, {Answer{0, 0, list({1})}}, {}, {}, 1},
      {"no session", ERROR_OUTOFMEMORY, 0, {Answer{0, 0, list({1})}}, {}, {}, 0},
  };
  const std::vector<std::wstring> files{folder_ / L"quenwick.exe"};
  for (const auto& c : cases) {
    FakeRestartManager rm;
    rm.start_status = c.start_status;
    rm.register_status = c.register_status;
    rm.answers = c.answers;
    EXPECT_EQ(ids(list_file_users(files, rm)), c.expected) << c.what;
    EXPECT_EQ(rm.capacities, c.capacities) << c.what;
    EXPECT_EQ(rm.ends, c.ends) << c.what;
  }
}

// The system's Restart Manager, loaded on first use from System32: a file nobody uses.
TEST_F(FindAppProcessesTest, SystemRestartManagerFindsNobody) {
  create(L"quenwick.exe");
  EXPECT_THAT(find_app_processes(folder()), IsEmpty());
}

// Of everything the Restart Manager lists, only processes started from the folder's program
// file (or its set-aside copy) count, with the start time they were listed with.
TEST(FindAppProcessesOnDiskTest, OnlyProcessesRunningTheFoldersProgram) {
  ScratchFolder install, elsewhere, traces;
  const std::wstring program = install / L"quenwick.exe";
  const RunningStandin ours(program);
  const RunningStandin set_aside(install / L"quenwick.old");
  // Another program that has the program file open, as Explorer, a scanner or an editor does.
  const RunningStandin unrelated(elsewhere / L"quenwick.exe", L"hold \"" + program + L"\"",
                                 traces / L"unrelated.txt");
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_THAT(unrelated.events(), ElementsAre("held"));

  const struct {
    const char* what;
    std::vector<RM_PROCESS_INFO> listed;
    std::vector<DWORD> expected;
  } cases[] = {
      {"the program and its set-aside copy",
       {listing(ours), listing(set_aside)},
       {ours.id(), set_aside.id()}},
      {"another program holding the file", {listing(unrelated), listing(ours)}, {ours.id()}},
      {"Explorer", {listing(ours, RmExplorer)}, {}},
      {"a service", {listing(ours, RmService)}, {}},
      {"a critical process", {listing(ours, RmCritical)}, {}},
      {"a console program", {listing(ours, RmConsole)}, {ours.id()}},
      {"a process that no longer exists", {listing(0x7FFFFFF0)}, {}},
  };
  for (const auto& c : cases) {
    FakeRestartManager rm;
    rm.answers = {FakeRestartManager::Answer{0, 0, c.listed}};
    const std::vector<AppProcess> found = find_app_processes(to_utf8(install.path()), rm);
    EXPECT_EQ(ids(found), c.expected) << c.what;
    for (const AppProcess& process : found) {
      const auto entry = std::find_if(c.listed.begin(), c.listed.end(), [&](const auto& e) {
        return e.Process.dwProcessId == process.id;
      });
      ASSERT_NE(entry, c.listed.end());
      EXPECT_EQ(CompareFileTime(&process.start_time, &entry->Process.ProcessStartTime), 0)
          << c.what;
    }
  }
}

// Set aside by an update, the program keeps the name it was started with, so it still counts
// when only quenwick.old is there. The folder is compared as same_folder does (letter case, a
// trailing separator).
TEST(FindAppProcessesOnDiskTest, ProgramSetAsideKeepsItsName) {
  ScratchFolder install;
  const std::wstring program = install / L"quenwick.exe";
  const RunningStandin app(program);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(MoveFileExW(program.c_str(), (install / L"quenwick.old").c_str(), 0));

  FakeRestartManager rm;
  rm.answers = {FakeRestartManager::Answer{0, 0, {listing(app)}}};
  EXPECT_THAT(ids(find_app_processes(ascii_lower(to_utf8(install.path())) + "\\", rm)),
              ElementsAre(app.id()));
}

// ---- close_running_app against real processes: copies of the stand-in application

// A pause that records, and waits (really, up to `wait_ms`) for the given processes to end, so
// that a process that is quitting has done so by the next query, however busy the machine.
// Only a bound for a stand-in that does not end when it should.
constexpr DWORD kQuitBoundMs = 60'000;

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

class CloseRunningAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("QUENWICK_STANDIN_EXE");
    ASSERT_NE(exe, nullptr);
    standin_exe_ = to_wide(exe);
    // The fake manager reports the listed stand-ins while they run, with their start times.
    rm_.log = &log_;
    rm_.next_answer = [this] {
      FakeRestartManager::Answer a;
      for (const Listed& l : listed_) {
        if (l.standin->running()) {
          a.processes.push_back(listing(l.standin->id(), l.start_time));
        }
      }
      return a;
    };
  }

  // A copy of the stand-in started from `folder`\`name` with `arguments`; returns once its tray
  // window exists. Each has a trace file of its own.
  const RunningStandin& start(const ScratchFolder& folder, const std::wstring& arguments,
                              const wchar_t* name = L"quenwick.exe") {
    const std::wstring trace = traces_ / (L"trace-" + std::to_wstring(started_.size()) + L".txt");
    return started_.emplace_back(folder / name, arguments, trace);
  }

  // Lists the stand-in in the Restart Manager's answers, with its real start time.
  void list(const RunningStandin& standin) { listed_.push_back({&standin, standin.start_time()}); }

  // Closes the folder's app; each pause waits up to `pause_wait_ms` for `quitting` to end.
  bool close(const ScratchFolder& folder, DWORD pause_wait_ms,
             const std::vector<const RunningStandin*>& quitting = {}) {
    RecordingPause pause{&log_, {}, pause_wait_ms};
    for (const RunningStandin* s : quitting) pause.processes.push_back(s->process());
    return close_running_app(to_utf8(folder.path()), rm_, pause);
  }

  static std::vector<std::string> repeat(std::vector<std::string> events, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), events.begin(), events.end());
    return out;
  }

  struct Listed {
    const RunningStandin* standin;
    FILETIME start_time;
  };

  std::wstring standin_exe_;
  ScratchFolder install_;
  ScratchFolder elsewhere_;
  ScratchFolder traces_;
  EventLog log_;
  FakeRestartManager rm_;
  std::vector<Listed> listed_;
  std::list<RunningStandin> started_;  // ended at tear-down
};

TEST_F(CloseRunningAppTest, NothingToCloseWithoutProgramFile) {
  EXPECT_TRUE(close(install_, 0));
  EXPECT_EQ(rm_.starts, 0);
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(CloseRunningAppTest, NotRunningReturnsAtOnce) {
  ASSERT_TRUE(CopyFileW(standin_exe_.c_str(), (install_ / L"quenwick.exe").c_str(), TRUE));
  EXPECT_TRUE(close(install_, 0));
  EXPECT_THAT(log_, ElementsAre("query:0"));
}

// Started without arguments, the stand-in behaves like the application: it agrees and exits.
TEST_F(CloseRunningAppTest, AppThatAgreesIsLeftToQuit) {
  const RunningStandin& app = start(install_, L"");
  ASSERT_FALSE(HasFailure());
  list(app);

  EXPECT_TRUE(close(install_, kQuitBoundMs, {&app}));

  EXPECT_THAT(app.events(), ElementsAre("quit"));  // no WM_CLOSE
  EXPECT_EQ(app.exit_code(), 0u);                  // not terminated
  ASSERT_GE(log_.size(), 3u);
  EXPECT_EQ(log_.front(), "query:1");
  EXPECT_THAT(std::vector<std::string>(log_.end() - 2, log_.end()),
              ElementsAre("query:0", "pause:150"));
}

// ... and a WM_CLOSE closes it.
TEST_F(CloseRunningAppTest, StandinWithoutArgumentsClosesOnWmClose) {
  const RunningStandin& app = start(install_, L"");
  ASSERT_FALSE(HasFailure());
  PostMessageW(tray_window_of(app.id()), WM_CLOSE, 0, 0);
  EXPECT_EQ(app.exit_code(), 0u);
  EXPECT_THAT(app.events(), ElementsAre("close"));
}

TEST_F(CloseRunningAppTest, AppThatRefusesGetsWmCloseWithoutWaiting) {
  const RunningStandin& app = start(install_, L"refuse");
  ASSERT_FALSE(HasFailure());
  list(app);

  EXPECT_TRUE(close(install_, kQuitBoundMs, {&app}));

  EXPECT_THAT(app.events(), ElementsAre("quit", "close"));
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
  const RunningStandin& app = start(install_, L"ignore");
  ASSERT_FALSE(HasFailure());
  list(app);

  EXPECT_TRUE(close(install_, 0));

  EXPECT_THAT(app.events(), ElementsAre("quit", "close"));
  EXPECT_EQ(app.exit_code(), 1u);
  std::vector<std::string> expected = {"query:1", "query:1"};
  const std::vector<std::string> stage_2_wait = repeat({"query:1", "pause:150"}, 20);
  expected.insert(expected.end(), stage_2_wait.begin(), stage_2_wait.end());
  expected.insert(expected.end(), {"query:1", "query:0", "pause:150"});
  EXPECT_EQ(log_, expected);
}

// A hung app times out (not accepted, no wait), never handles WM_CLOSE and is terminated.
TEST_F(CloseRunningAppTest, HungAppIsTerminated) {
  const RunningStandin& app = start(install_, L"hang");
  ASSERT_FALSE(HasFailure());
  list(app);

  EXPECT_TRUE(close(install_, 0));

  EXPECT_THAT(app.events(), ElementsAre("quit"));
  EXPECT_EQ(app.exit_code(), 1u);
  ASSERT_GE(log_.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(log_.begin(), log_.begin() + 2),
              ElementsAre("query:1", "query:1"));
}

TEST_F(CloseRunningAppTest, AppRunningFromAnotherFolderIsLeftAlone) {
  const RunningStandin& ours = start(install_, L"refuse");
  const RunningStandin& theirs = start(elsewhere_, L"refuse");
  ASSERT_FALSE(HasFailure());
  list(ours);

  EXPECT_TRUE(close(install_, kQuitBoundMs, {&ours}));

  EXPECT_THAT(ours.events(), ElementsAre("quit", "close"));
  EXPECT_THAT(theirs.events(), IsEmpty());
  EXPECT_TRUE(theirs.running());
}

// The Restart Manager also lists a program that merely has quenwick.exe open (here a stand-in
// started from another folder, holding the file): it is never asked, sent WM_CLOSE or
// terminated, and the confirm page's note does not count it.
TEST_F(CloseRunningAppTest, ProgramHoldingTheProgramFileIsLeftAlone) {
  const RunningStandin& ours = start(install_, L"ignore");
  const RunningStandin& holder =
      start(elsewhere_, L"ignore hold \"" + (install_ / L"quenwick.exe") + L"\"");
  ASSERT_FALSE(HasFailure());
  ASSERT_THAT(holder.events(), ElementsAre("held"));
  list(holder);
  const std::string folder = to_utf8(install_.path());
  EXPECT_THAT(find_app_processes(folder, rm_), IsEmpty());
  list(ours);
  EXPECT_THAT(ids(find_app_processes(folder, rm_)), ElementsAre(ours.id()));

  EXPECT_TRUE(close(install_, 0));

  EXPECT_THAT(ours.events(), ElementsAre("quit", "close"));
  EXPECT_EQ(ours.exit_code(), 1u);
  EXPECT_THAT(holder.events(), ElementsAre("held"));
  EXPECT_TRUE(holder.running());
}

// Two copies whose tray windows are destroyed as soon as they are asked: each gets its one
// request, however the first one's window disappears meanwhile.
TEST_F(CloseRunningAppTest, EveryCopyGetsOneQuitRequest) {
  const RunningStandin& first = start(install_, L"destroy");
  const RunningStandin& second = start(install_, L"destroy");
  ASSERT_FALSE(HasFailure());
  list(first);
  list(second);

  EXPECT_TRUE(close(install_, kQuitBoundMs, {&first, &second}));

  for (const RunningStandin* app : {&first, &second}) {
    EXPECT_THAT(app->events(), ElementsAre("quit"));
    EXPECT_EQ(app->exit_code(), 0u);
  }
}

// The set-aside copy of an earlier update is watched as well.
TEST_F(CloseRunningAppTest, AppRunningFromSetAsideCopyIsClosed) {
  const RunningStandin& app = start(install_, L"", L"quenwick.old");
  ASSERT_FALSE(HasFailure());
  list(app);

  EXPECT_TRUE(close(install_, kQuitBoundMs, {&app}));

  EXPECT_THAT(rm_.registered, ::testing::Each(install_ / L"quenwick.old"));
  EXPECT_THAT(app.events(), ElementsAre("quit"));
  EXPECT_EQ(app.exit_code(), 0u);
}

// A listed process whose creation time is not the listed start time is another process that got
// the listed ID: it is not terminated, and the files are still in use at the end: 20 checks
// after WM_CLOSE, 20 after the stage that terminates nothing, one last query.
TEST_F(CloseRunningAppTest, ProcessWhoseStartTimeDiffersIsNotTerminated) {
  const RunningStandin& app = start(install_, L"ignore");
  ASSERT_FALSE(HasFailure());
  FILETIME other_start = app.start_time();
  other_start.dwLowDateTime ^= 1;
  listed_.push_back({&app, other_start});

  EXPECT_FALSE(close(install_, 0));

  EXPECT_TRUE(app.running());
  EXPECT_THAT(app.events(), ElementsAre("quit", "close"));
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
  EXPECT_THAT(log_, IsEmpty());
}

}  // namespace
}  // namespace quenwick
