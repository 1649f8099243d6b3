// A scripted Restart Manager for tests: Wine's lists nobody, whatever runs. The test says what
// each list query answers and which calls fail, and reads back what was asked: the sessions
// started and ended, the files registered and the room offered for each list.
#pragma once

#include <windows.h>
#include <restartmanager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "system/running_app.h"

namespace quenwick::test_support {

// One entry of a Restart Manager list.
inline RM_PROCESS_INFO listing(DWORD id, FILETIME start_time = {},
                               RM_APP_TYPE type = RmMainWindow) {
  RM_PROCESS_INFO entry{};
  entry.Process.dwProcessId = id;
  entry.Process.ProcessStartTime = start_time;
  entry.ApplicationType = type;
  return entry;
}

class FakeRestartManager final : public RestartManager {
 public:
  // The session every start hands out; the other calls must name it.
  static constexpr DWORD kSession = 77;

  // What one list query answers: its status, the number of entries it says are needed (the
  // list's size when 0), the entries, and the count it hands back when that differs from the
  // list's size.
  struct Answer {
    DWORD status = ERROR_SUCCESS;
    UINT needed = 0;
    std::vector<RM_PROCESS_INFO> processes;
    UINT reported_count = 0;
  };

  // Answers each list query; by default from `answers` in turn, the last one repeated.
  std::function<Answer()> next_answer = [this] {
    const Answer a = answers.at(std::min(queries, answers.size() - 1));
    ++queries;
    return a;
  };
  std::vector<Answer> answers{Answer{}};
  size_t queries = 0;
  DWORD start_status = ERROR_SUCCESS;
  DWORD register_status = ERROR_SUCCESS;
  // Runs as each query begins (its session starts), before it is answered.
  std::function<void()> on_query = [] {};
  // With a log, each answered list is noted there as "query:N", N its entries.
  std::vector<std::string>* log = nullptr;

  int starts = 0;
  int ends = 0;
  std::vector<std::wstring> registered;
  std::vector<UINT> capacities;

  DWORD start_session(DWORD* session, wchar_t* key) override {
    ++starts;
    on_query();
    if (start_status != ERROR_SUCCESS) return start_status;
    *session = kSession;
    key[CCH_RM_SESSION_KEY] = L'\0';  // the last unit of the key buffer is ours to write
    return ERROR_SUCCESS;
  }
  DWORD register_files(DWORD session, std::span<const wchar_t* const> files) override {
    EXPECT_EQ(session, kSession);
    for (const wchar_t* file : files) registered.emplace_back(file);
    return register_status;
  }
  DWORD get_list(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                 DWORD* reboot_reasons) override {
    EXPECT_EQ(session, kSession);
    capacities.push_back(*count);
    const Answer a = next_answer();
    *needed = a.needed ? a.needed : static_cast<UINT>(a.processes.size());
    if (reboot_reasons) *reboot_reasons = 0;
    if (a.status == ERROR_SUCCESS) {
      for (size_t i = 0; i < a.processes.size() && i < *count; ++i) processes[i] = a.processes[i];
      *count = a.reported_count ? a.reported_count : static_cast<UINT>(a.processes.size());
      if (log) log->push_back("query:" + std::to_string(a.processes.size()));
    }
    return a.status;
  }
  DWORD end_session(DWORD session) override {
    EXPECT_EQ(session, kSession);
    ++ends;
    return ERROR_SUCCESS;
  }
};

// Answers that list `entry` while `process` runs and nobody once it has ended.
inline std::function<FakeRestartManager::Answer()> listed_while_running(HANDLE process,
                                                                        RM_PROCESS_INFO entry) {
  return [process, entry] {
    FakeRestartManager::Answer a;
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) a.processes.push_back(entry);
    return a;
  };
}

}  // namespace quenwick::test_support
