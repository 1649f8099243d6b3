#include "main/interactive_road.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../ui/fake_dialog.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "scratch.h"
#include "system/registry.h"
#include "ui/page_spec.h"

namespace quenwick {
namespace {

using test_support::FakeServices;
using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kFolder[] = "D:\\Apps\\Quenwick";

std::optional<DWORD> stored_auto_update() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Quenwick", L"AutoUpdate", RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

TEST(MakeDialogStateTest, StartsConfirmingFromTheStartUp) {
  FakeServices services;
  StartUp start_up;
  start_up.install_folder = kFolder;
  start_up.payload.expected_sha256 = std::string(64, 'b');
  start_up.installation_present = true;
  start_up.desktop_shortcut = false;

  for (const bool no_launch : {false, true}) {
    start_up.options.no_launch = no_launch;
    const DialogState state = make_dialog_state(start_up, services);
    EXPECT_EQ(&state.services(), &services);
    EXPECT_EQ(state.phase, DialogPhase::Confirming);
    EXPECT_FALSE(state.job_status);
    EXPECT_EQ(state.install_folder, kFolder);
    EXPECT_EQ(state.payload.expected_sha256, start_up.payload.expected_sha256);
    EXPECT_TRUE(state.installation_present);
    EXPECT_FALSE(state.desktop_shortcut);
    EXPECT_FALSE(state.automatic_updates);
    EXPECT_EQ(state.launch_offered, !no_launch);
  }
}

TEST(FinishInteractiveRoadTest, PhaseAndClosingButtonDecide) {
  const struct {
    DialogPhase phase;
    std::int32_t button;
    bool automatic_updates;
    int exit_code;
    std::optional<DWORD> stored;
    bool started;
  } cases[] = {
      {DialogPhase::Installed, kStartAppButton, false, 0, 0, true},
      {DialogPhase::Installed, kFinishButton, true, 0, 1, false},
      {DialogPhase::NotInstalled, kResultCloseButton, false, 1, std::nullopt, false},
      {DialogPhase::NotInstalled, kStartAppButton, false, 1, std::nullopt, false},
      {DialogPhase::Confirming, kCancelButton, false, 0, std::nullopt, false},
      {DialogPhase::Confirming, kStartAppButton, false, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScratchUserRegistry registry;
    ASSERT_TRUE(registry.ok());
    FakeServices services;
    DialogState state(services);
    state.phase = c.phase;
    state.install_folder = "D:\\Picked\\Quenwick";
    state.automatic_updates = c.automatic_updates;
    std::vector<std::string> started;

    EXPECT_EQ(finish_interactive_road(
                  state, c.button, [&](const std::string& folder) { started.push_back(folder); }),
              c.exit_code)
        << c.button;
    EXPECT_EQ(stored_auto_update(), c.stored) << c.button;
    if (c.started) {
      EXPECT_THAT(started, ElementsAre("D:\\Picked\\Quenwick"));
    } else {
      EXPECT_THAT(started, IsEmpty()) << c.button;
    }
  }
}

// The probe's report, once it is there (a bound of five minutes for a probe that never starts).
std::optional<std::string> wait_for_report(const std::wstring& path) {
  const ULONGLONG deadline = GetTickCount64() + 300'000;
  while (GetTickCount64() < deadline) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (file) {
      char buffer[65536];
      DWORD read = 0;
      ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr);
      return std::string(buffer, read);
    }
    Sleep(10);
  }
  return std::nullopt;
}

TEST(StartInstalledAppTest, QuotedProgramAloneInItsOwnFolder) {
  const char* probe = std::getenv("QUENWICK_LAUNCH_PROBE");
  ASSERT_NE(probe, nullptr);
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"App Folder \u00E9";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(to_wide(probe).c_str(), (folder + L"\\quenwick.exe").c_str(), FALSE));
  const std::wstring report = scratch / L"report.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUENWICK_LAUNCH_PROBE_OUT", report.c_str()));

  start_installed_app(to_utf8(folder));

  const std::optional<std::string> text = wait_for_report(report);
  SetEnvironmentVariableW(L"QUENWICK_LAUNCH_PROBE_OUT", nullptr);
  ASSERT_TRUE(text) << "the program did not start";
  EXPECT_EQ(*text, "\"" + to_utf8(folder) + "\\quenwick.exe\"\n" + to_utf8(folder));
}

TEST(StartInstalledAppTest, MissingProgramIsIgnored) {
  ScratchFolder scratch;
  start_installed_app(to_utf8(scratch / L"Nothing Here"));
  start_installed_app("");
}

}  // namespace
}  // namespace quenwick
