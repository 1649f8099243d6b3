// The task-dialog host: turns a PageSpec into the task dialog's configuration, runs the dialog,
// hands its notifications to one PageHandler, moves it from page to page, and shows the error
// box of a run that cannot start. Every configuration stays alive until the dialog has closed.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/page_handler.h"
#include "ui/page_spec.h"

namespace quenwick {

// "Quenwick Setup", the title of every page that names no title of its own.
std::string dialog_title();

// One page's TASKDIALOGCONFIG together with every string and the button array it points to.
// Neither copied nor moved: the dialog holds pointers into it.
class PageConfig {
 public:
  // `app_icon` is the setup's icon for an AppIcon page, or null when it could not be loaded.
  PageConfig(const PageSpec& page, HICON app_icon, PFTASKDIALOGCALLBACK callback,
             LONG_PTR callback_data);
  PageConfig(const PageConfig&) = delete;
  PageConfig& operator=(const PageConfig&) = delete;

  const TASKDIALOGCONFIG& get() const { return config_; }

 private:
  std::wstring title_;
  std::wstring main_instruction_;
  std::wstring content_;
  std::optional<std::wstring> verification_;
  std::vector<std::wstring> button_texts_;
  std::vector<TASKDIALOG_BUTTON> buttons_;
  TASKDIALOGCONFIG config_{};
};

// The executable's icon resource 1, or null.
HICON load_app_icon();

// The task dialog's callback data for one run: the page handler, the configurations of every
// page shown so far, the checkbox state and the guard that keeps a notification from reaching
// the handler while one of its operations runs.
class DialogHost {
 public:
  explicit DialogHost(PageHandler& handler) : handler_(handler) {}
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  // Builds the page's configuration and keeps it until the host ends; the checkbox state
  // becomes the page's initial one.
  const PageConfig& add_page(const PageSpec& page);

  // add_page, then TDM_NAVIGATE_PAGE to `window`.
  void navigate(HWND window, const PageSpec& page);

  // One notification. While a handler operation runs, a click is refused (S_FALSE) and every
  // other notification answered with S_OK, without the handler.
  HRESULT notify(HWND window, UINT notification, WPARAM wparam, LPARAM lparam);

  // The checkbox as the user left it: from the page's initial state and TDN_VERIFICATION_CLICKED.
  bool checked() const { return checked_; }

  // The task dialog's callback. No exception unwinds through the dialog's own frames: one
  // escaping the handler (only running out of memory can throw there) ends the process.
  static HRESULT CALLBACK callback(HWND window, UINT notification, WPARAM wparam, LPARAM lparam,
                                   LONG_PTR data) noexcept;

 private:
  PageHandler& handler_;
  std::vector<std::unique_ptr<PageConfig>> pages_;
  bool in_callback_ = false;
  bool checked_ = false;
};

struct DialogResult {
  std::int32_t button = kCancelButton;
  bool checked = false;

  bool operator==(const DialogResult&) const = default;
};

// Shows the task dialog with `first_page` until a click closes it. A dialog that cannot be
// shown reads as Cancel with the checkbox clear.
DialogResult run_dialog(const PageSpec& first_page, PageHandler& handler);

// Shows one page until any of its buttons closes it; returns that button (Cancel when the dialog
// cannot be shown).
std::int32_t show_page(const PageSpec& page);

// A modal box with the error icon, the two texts and one "Close" button; returns the button.
std::int32_t show_error_box(std::string_view main_instruction, std::string_view content);

}  // namespace quenwick
