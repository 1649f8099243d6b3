/*
 * Checks how a PageSpec becomes the TASKDIALOGCONFIG that the system's task dialog reads, and how
 * DialogHost turns the dialog's notifications into PageHandler calls. The PageConfig tests build a
 * configuration and compare its members. The DialogHost tests call notify directly, with no dialog
 * on screen, so the answers and the order of the handler's calls can be compared exactly.
 * RecordingHandler logs what reaches it and can run an action from inside a call, which is how
 * re-entrance, navigation and messages to the window are tested.
 */
#include "ui/task_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quenwick {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Not a real icon: the tests only compare the handle's value, so nothing may draw or destroy it.
const HICON kSomeIcon = reinterpret_cast<HICON>(static_cast<INT_PTR>(0x4242));

// Makes null visible as "<null>", so that a null member and an empty text compare as different; a
// std::wstring cannot be built from a null pointer.
std::wstring text(PCWSTR s) {
  return s ? std::wstring(s) : L"<null>";
}

// Only its address matters: the tests compare it with pfCallback and show no dialog that would
// call it.
HRESULT CALLBACK unused_callback(HWND, UINT, WPARAM, LPARAM, LONG_PTR) noexcept {
  return S_OK;
}

struct FlagsCase {
  const char* name;
  PageSpec page;
  HICON icon;
  TASKDIALOG_FLAGS flags;
  PCWSTR main_icon;  // when the flags carry no TDF_USE_HICON_MAIN
};

TEST(PageConfigTest, FlagsAndIcon) {
  PageSpec checked(PageIcon::AppIcon, "a", "b");
  checked.with_button(100, "Install").with_button(kCancelButton, "Cancel");
  checked.verification_text = "Add a desktop shortcut";
  checked.verification_checked = true;
  // Copied once `checked` is complete, so that each variant differs from it in a single member.
  PageSpec unchecked = checked;
  unchecked.verification_checked = false;
  PageSpec checked_without_box = checked;
  // The tick stays true here but has no text to belong to, so TDF_VERIFICATION_FLAG_CHECKED must
  // not appear.
  checked_without_box.verification_text.reset();
  PageSpec progress(PageIcon::AppIcon, "a", "b");
  progress.with_button(kCancelButton, "Cancel");
  progress.progress_bar = true;
  const PageSpec failed =
      PageSpec(PageIcon::ErrorIcon, "a", "b").with_button(kResultCloseButton, "Close");
  const PageSpec cancelled =
      PageSpec(PageIcon::InformationIcon, "a", "b").with_button(kResultCloseButton, "Close");

  // The pages with kCancelButton expect TDF_ALLOW_DIALOG_CANCELLATION; the two with only a Close
  // button do not. An AppIcon page without an icon handle falls back to TD_INFORMATION_ICON, while
  // the error and information pages ignore the handle they are given.
  const FlagsCase cases[] = {
      {"checked", checked, kSomeIcon,
       TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_HICON_MAIN |
           TDF_VERIFICATION_FLAG_CHECKED,
       nullptr},
      {"unchecked, no icon", unchecked, nullptr, TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION,
       TD_INFORMATION_ICON},
      {"checked without a box", checked_without_box, kSomeIcon,
       TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_HICON_MAIN, nullptr},
      {"progress", progress, kSomeIcon,
       TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION | TDF_SHOW_PROGRESS_BAR |
           TDF_USE_HICON_MAIN,
       nullptr},
      {"failed", failed, kSomeIcon, TDF_CALLBACK_TIMER, TD_ERROR_ICON},
      {"cancelled", cancelled, kSomeIcon, TDF_CALLBACK_TIMER, TD_INFORMATION_ICON},
  };
  for (const FlagsCase& c : cases) {
    const PageConfig config(c.page, c.icon, unused_callback, 0);
    EXPECT_EQ(config.get().dwFlags, c.flags) << c.name;
    // hMainIcon and pszMainIcon share one union in TASKDIALOGCONFIG, and the flag says which of
    // them is meant, so only that one is compared.
    if (c.flags & TDF_USE_HICON_MAIN) {
      EXPECT_EQ(config.get().hMainIcon, c.icon) << c.name;
    } else {
      EXPECT_EQ(config.get().pszMainIcon, c.main_icon) << c.name;
    }
  }
}

TEST(PageConfigTest, TextsButtonsAndFixedMembers) {
  PageSpec page(PageIcon::InformationIcon, "Update Quenwick to version 0.4.48",
                "Version 0.4.2 \xC3\xA9.\n\nFolder: D:\\Apps");
  // The texts go in as UTF-8 and must come out as UTF-16: the bytes E2 80 A6 become the single
  // character U+2026. The button with an empty text must still be kept, in its place.
  page.with_button(100, "Update").with_button(101, "Change folder\xE2\x80\xA6").with_button(2, "");
  page.verification_text = "Add a desktop shortcut";
  int data = 0;
  const PageConfig config(page, nullptr, unused_callback, reinterpret_cast<LONG_PTR>(&data));
  const TASKDIALOGCONFIG& c = config.get();

  EXPECT_EQ(c.cbSize, sizeof(TASKDIALOGCONFIG));
  EXPECT_EQ(c.hwndParent, nullptr);
  EXPECT_EQ(c.hInstance, nullptr);
  // No common buttons: the dialog offers just the page's own, whose ids are what the handler
  // receives.
  EXPECT_EQ(c.dwCommonButtons, 0);
  EXPECT_EQ(text(c.pszWindowTitle), L"Quenwick Setup");
  EXPECT_EQ(text(c.pszMainInstruction), L"Update Quenwick to version 0.4.48");
  EXPECT_EQ(text(c.pszContent), L"Version 0.4.2 \u00E9.\n\nFolder: D:\\Apps");
  // An ASSERT, because the comparison below is worth making only with the right number of buttons.
  ASSERT_EQ(c.cButtons, 3u);
  std::vector<std::pair<int, std::wstring>> buttons;
  for (UINT i = 0; i < c.cButtons; ++i) {
    buttons.emplace_back(c.pButtons[i].nButtonID, text(c.pButtons[i].pszButtonText));
  }
  EXPECT_THAT(buttons, ElementsAre(std::pair<int, std::wstring>{100, L"Update"},
                                   std::pair<int, std::wstring>{101, L"Change folder\u2026"},
                                   std::pair<int, std::wstring>{2, L""}));
  // The first button added is the default one; a page without buttons gives 0, as the next test
  // checks.
  EXPECT_EQ(c.nDefaultButton, 100);
  EXPECT_EQ(c.cRadioButtons, 0u);
  EXPECT_EQ(c.pRadioButtons, nullptr);
  EXPECT_EQ(c.nDefaultRadioButton, 0);
  EXPECT_EQ(text(c.pszVerificationText), L"Add a desktop shortcut");
  EXPECT_EQ(c.pszExpandedInformation, nullptr);
  EXPECT_EQ(c.pszExpandedControlText, nullptr);
  EXPECT_EQ(c.pszCollapsedControlText, nullptr);
  EXPECT_EQ(c.hFooterIcon, nullptr);
  EXPECT_EQ(c.pszFooter, nullptr);
  EXPECT_EQ(c.pfCallback, unused_callback);
  EXPECT_EQ(c.lpCallbackData, reinterpret_cast<LONG_PTR>(&data));
  // With a width of 0 the system works out the dialog's width itself.
  EXPECT_EQ(c.cxWidth, 0u);
}

TEST(PageConfigTest, PageWithoutButtonsCheckboxOrText) {
  // The PageSpec is a temporary that is gone after this statement, so the texts read below must be
  // held by the config itself.
  const PageConfig config(PageSpec(PageIcon::ErrorIcon, "", ""), nullptr, unused_callback, 0);
  const TASKDIALOGCONFIG& c = config.get();
  EXPECT_EQ(text(c.pszMainInstruction), L"");  // empty, never null
  EXPECT_EQ(text(c.pszContent), L"");
  EXPECT_EQ(c.cButtons, 0u);
  EXPECT_EQ(c.nDefaultButton, 0);
  // Null rather than empty: this is what leaves the checkbox out of the dialog.
  EXPECT_EQ(c.pszVerificationText, nullptr);
}

// Records the handler's calls; each operation can run a nested action of the test's choosing.
class RecordingHandler final : public PageHandler {
 public:
  // The call is logged before the nested action runs, so anything that action lets through would
  // appear after it. Returning true, here for kCancelButton alone, lets the dialog close.
  bool on_button_clicked(PageContext& context, std::int32_t id) override {
    calls.push_back("click " + std::to_string(id));
    // Calling an empty std::function throws, so a test that sets no action must skip this.
    if (during_click) during_click(context);
    return id == kCancelButton;
  }
  void on_verification_clicked(bool checked) override {
    calls.push_back(checked ? "checkbox on" : "checkbox off");
  }
  void on_timer(PageContext& context) override {
    calls.push_back("timer");
    if (during_timer) during_timer(context);
  }

  std::vector<std::string> calls;
  std::function<void(PageContext&)> during_click;
  std::function<void(PageContext&)> during_timer;
};

TEST(DialogHostTest, NotificationsReachTheHandler) {
  RecordingHandler handler;
  DialogHost host(handler);
  EXPECT_EQ(host.notify(nullptr, TDN_BUTTON_CLICKED, 100, 0), S_FALSE);  // stays open
  EXPECT_EQ(host.notify(nullptr, TDN_BUTTON_CLICKED, kCancelButton, 0), S_OK);
  // 200 is the elapsed time in milliseconds; answering S_OK lets the dialog's tick count run on,
  // where S_FALSE would reset it.
  EXPECT_EQ(host.notify(nullptr, TDN_TIMER, 200, 0), S_OK);
  EXPECT_EQ(host.notify(nullptr, TDN_VERIFICATION_CLICKED, 1, 0), S_OK);
  EXPECT_EQ(host.notify(nullptr, TDN_VERIFICATION_CLICKED, 0, 0), S_OK);
  // These are answered without the handler: the list of calls compared below has no entry for
  // them.
  for (const UINT other : {TDN_CREATED, TDN_NAVIGATED, TDN_DESTROYED, TDN_DIALOG_CONSTRUCTED,
                           TDN_HYPERLINK_CLICKED, TDN_HELP}) {
    EXPECT_EQ(host.notify(nullptr, other, 0, 0), S_OK) << other;
  }
  EXPECT_THAT(handler.calls,
              ElementsAre("click 100", "click 2", "timer", "checkbox on", "checkbox off"));
}

TEST(DialogHostTest, NotificationsDuringAHandlerCallAreAnsweredWithoutIt) {
  RecordingHandler handler;
  DialogHost host(handler);
  std::vector<HRESULT> nested;
  // Runs while the host is still inside the outer click, as when a message sent by a handler makes
  // the dialog notify again.
  handler.during_click = [&](PageContext&) {
    nested.push_back(host.notify(nullptr, TDN_BUTTON_CLICKED, kCancelButton, 0));
    nested.push_back(host.notify(nullptr, TDN_BUTTON_CLICKED, 101, 0));
    nested.push_back(host.notify(nullptr, TDN_TIMER, 200, 0));
    nested.push_back(host.notify(nullptr, TDN_NAVIGATED, 0, 0));
  };
  // The nested notifications leave the outer answer alone: the handler returned false for 101, so
  // the dialog stays open.
  EXPECT_EQ(host.notify(nullptr, TDN_BUTTON_CLICKED, 101, 0), S_FALSE);
  // A click that would close the dialog is refused too: it never reached the handler.
  EXPECT_THAT(nested, ElementsAre(S_FALSE, S_FALSE, S_OK, S_OK));
  EXPECT_THAT(handler.calls, ElementsAre("click 101"));

  // Once the handler has returned, notifications reach it again.
  handler.during_click = nullptr;
  EXPECT_EQ(host.notify(nullptr, TDN_BUTTON_CLICKED, kCancelButton, 0), S_OK);
  EXPECT_EQ(host.notify(nullptr, TDN_TIMER, 400, 0), S_OK);
  EXPECT_THAT(handler.calls, ElementsAre("click 101", "click 2", "timer"));
}

TEST(DialogHostTest, CheckboxStateFollowsThePagesAndTheClicks) {
  RecordingHandler handler;
  DialogHost host(handler);
  PageSpec confirm(PageIcon::AppIcon, "a", "b");
  confirm.verification_text = "Add a desktop shortcut";
  confirm.verification_checked = true;

  // Adding the page takes over its initial tick, before any notification arrives.
  host.add_page(confirm);
  EXPECT_TRUE(host.checked());
  host.notify(nullptr, TDN_VERIFICATION_CLICKED, 0, 0);
  EXPECT_FALSE(host.checked());

  // A change while a handler runs is not the handler's to hear, but it is the box's state.
  handler.during_timer = [&](PageContext&) {
    host.notify(nullptr, TDN_VERIFICATION_CLICKED, 1, 0);
  };
  // The nested click sets the state to checked, yet "checkbox on" is missing from the calls below.
  host.notify(nullptr, TDN_TIMER, 0, 0);
  EXPECT_TRUE(host.checked());
  EXPECT_THAT(handler.calls, ElementsAre("checkbox off", "timer"));

  // A page without the box: nothing is checked.
  host.add_page(PageSpec(PageIcon::AppIcon, "done", ""));
  EXPECT_FALSE(host.checked());
}

TEST(DialogHostTest, EveryNavigatedConfigurationOutlivesLaterPages) {
  RecordingHandler handler;
  DialogHost host(handler);
  // This reference is held while 40 more pages are added, so the host must keep earlier
  // configurations at their addresses; a container that moves its elements as it grows would leave
  // it dangling.
  const PageConfig& first = host.add_page(PageSpec(PageIcon::AppIcon, "first page", ""));
  handler.during_timer = [](PageContext& context) {
    context.navigate(PageSpec(PageIcon::AppIcon, "next page", "").with_button(2, "Cancel"));
  };
  for (int i = 0; i < 40; ++i) host.notify(nullptr, TDN_TIMER, 0, 0);
  EXPECT_EQ(text(first.get().pszMainInstruction), L"first page");
  // The callback data is the host's own address, so the host must stay where it is while a dialog
  // uses its configurations.
  EXPECT_EQ(first.get().lpCallbackData, reinterpret_cast<LONG_PTR>(&host));
  EXPECT_EQ(first.get().pfCallback, &DialogHost::callback);
}

TEST(DialogHostTest, ContextSendsToTheDialogWindow) {
  RecordingHandler handler;
  DialogHost host(handler);
  // A window of our own stands in for the dialog: its text is set through the context.
  const HWND window =
      CreateWindowExW(0, L"STATIC", L"before", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  NativeWindow seen = nullptr;
  handler.during_timer = [&](PageContext& context) {
    seen = context.window();
    context.send_message(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"after"));
  };
  // The context must carry the window given to this call. WM_SETTEXT is sent, not posted, so the
  // new text is in place when notify returns.
  host.notify(window, TDN_TIMER, 0, 0);
  EXPECT_EQ(seen, window);
  wchar_t buffer[16] = {};
  GetWindowTextW(window, buffer, 16);
  EXPECT_EQ(std::wstring(buffer), L"after");
  // Destroyed only after its text has been read; the EXPECT checks above do not return early, so
  // this line is reached even when they fail.
  DestroyWindow(window);
}

}  // namespace
}  // namespace quenwick
