/*
 * Translates PageSpec values into TASKDIALOGCONFIG structures and routes the task dialog's
 * notifications to a PageHandler. Each configuration carries the host's own address as callback
 * data, so a notification enters at the static callback, continues in notify and reaches the
 * handler with a short-lived HostContext. When the handler navigates through that context, the
 * host stores a new configuration before sending it to the window. The host and its configurations
 * must therefore keep their addresses until the dialog has closed.
 */
#include "ui/task_dialog.h"

#include "base/product.h"
#include "base/text.h"

namespace quenwick {

// HostContext::send_message hands its message number to SendMessageW unchanged, so these constants
// must equal the Windows ones.
static_assert(kTdmNavigatePage == TDM_NAVIGATE_PAGE);
static_assert(kTdmSetProgressBarRange == TDM_SET_PROGRESS_BAR_RANGE);
static_assert(kTdmSetProgressBarPos == TDM_SET_PROGRESS_BAR_POS);
static_assert(kTdmEnableButton == TDM_ENABLE_BUTTON);
// The test for IDCANCEL in PageConfig finds a button that a page added as kCancelButton only while
// both are the same number.
static_assert(kCancelButton == IDCANCEL);

namespace {

// The dialog as the handler sees it during one notification.
class HostContext final : public PageContext {
 public:
  HostContext(DialogHost& host, HWND window) : host_(host), window_(window) {}

  void navigate(const PageSpec& page) override { host_.navigate(window_, page); }
  std::intptr_t send_message(std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) override {
    return SendMessageW(window_, message, wparam, lparam);
  }
  NativeWindow window() const override { return window_; }

 private:
  DialogHost& host_;
  HWND window_;
};

}  // namespace

std::string dialog_title() {
  return fill_template("{} Setup", {kProductName});
}

PageConfig::PageConfig(const PageSpec& page, HICON app_icon, PFTASKDIALOGCALLBACK callback,
                       LONG_PTR callback_data)
    : title_(to_wide(page.title ? *page.title : dialog_title())),
      main_instruction_(to_wide(page.main_instruction)),
      content_(to_wide(page.content)) {
  if (page.verification_text) verification_ = to_wide(*page.verification_text);
  // All texts first: the button array points into them.
  button_texts_.reserve(page.buttons.size());
  for (const PageButton& button : page.buttons) button_texts_.push_back(to_wide(button.text));
  buttons_.reserve(page.buttons.size());
  for (size_t i = 0; i < page.buttons.size(); ++i) {
    // Short strings may keep their characters inside the string object, so growing button_texts_
    // after this point could leave these pointers dangling.
    buttons_.push_back(TASKDIALOG_BUTTON{page.buttons[i].id, button_texts_[i].c_str()});
  }

  TASKDIALOG_FLAGS flags = TDF_CALLBACK_TIMER;
  // Escape, Alt+F4 and the title bar's close button work only on a page with a cancel button, and
  // they arrive as a click on IDCANCEL.
  if (page.has_button(IDCANCEL)) flags |= TDF_ALLOW_DIALOG_CANCELLATION;
  if (page.progress_bar) flags |= TDF_SHOW_PROGRESS_BAR;
  if (verification_ && page.verification_checked) flags |= TDF_VERIFICATION_FLAG_CHECKED;
  switch (page.icon) {
    case PageIcon::AppIcon:
      if (app_icon) {
        // hMainIcon and pszMainIcon share a union, and this flag tells the dialog which of the two
        // to read.
        flags |= TDF_USE_HICON_MAIN;
        config_.hMainIcon = app_icon;
      } else {
        config_.pszMainIcon = TD_INFORMATION_ICON;
      }
      break;
    case PageIcon::InformationIcon:
      config_.pszMainIcon = TD_INFORMATION_ICON;
      break;
    case PageIcon::ErrorIcon:
      config_.pszMainIcon = TD_ERROR_ICON;
      break;
  }

  config_.cbSize = sizeof(config_);
  config_.hwndParent = nullptr;
  config_.hInstance = nullptr;
  config_.dwFlags = flags;
  config_.dwCommonButtons = 0;
  config_.pszWindowTitle = title_.c_str();
  config_.pszMainInstruction = main_instruction_.c_str();
  config_.pszContent = content_.c_str();
  config_.cButtons = static_cast<UINT>(buttons_.size());
  config_.pButtons = buttons_.empty() ? nullptr : buttons_.data();
  // The order of page.buttons matters: its first entry becomes the default button, the one Enter
  // presses.
  config_.nDefaultButton = buttons_.empty() ? 0 : buttons_.front().nButtonID;
  config_.pszVerificationText = verification_ ? verification_->c_str() : nullptr;
  config_.pfCallback = callback;
  config_.lpCallbackData = callback_data;
  config_.cxWidth = 0;
}

HICON load_app_icon() {
  const HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return nullptr;
  return LoadIconW(module, MAKEINTRESOURCEW(1));
}

const PageConfig& DialogHost::add_page(const PageSpec& page) {
  const HICON icon = page.icon == PageIcon::AppIcon ? load_app_icon() : nullptr;
  // Each configuration has its own heap block, so growth of pages_ leaves the dialog's pointers
  // and the returned reference valid.
  pages_.push_back(std::make_unique<PageConfig>(page, icon, &DialogHost::callback,
                                                reinterpret_cast<LONG_PTR>(this)));
  checked_ = page.verification_text && page.verification_checked;
  return *pages_.back();
}

void DialogHost::navigate(HWND window, const PageSpec& page) {
  const PageConfig& config = add_page(page);
  // SendMessageW returns only after the dialog has handled the message, and the dialog may call
  // notify meanwhile. During a handler call in_callback_ is still set, so such a nested
  // notification does not reach the handler.
  SendMessageW(window, TDM_NAVIGATE_PAGE, 0, reinterpret_cast<LPARAM>(&config.get()));
}

HRESULT DialogHost::notify(HWND window, UINT notification, WPARAM wparam, LPARAM) {
  // The box itself has changed whether or not the handler hears of it.
  if (notification == TDN_VERIFICATION_CLICKED) checked_ = wparam != 0;
  if (in_callback_) return notification == TDN_BUTTON_CLICKED ? S_FALSE : S_OK;

  in_callback_ = true;
  HostContext context(*this, window);
  HRESULT result = S_OK;
  switch (notification) {
    case TDN_BUTTON_CLICKED:
      // S_OK lets the dialog close with this button, and S_FALSE keeps it open.
      result =
          handler_.on_button_clicked(context, static_cast<std::int32_t>(wparam)) ? S_OK : S_FALSE;
      break;
    case TDN_TIMER:
      handler_.on_timer(context);
      break;
    case TDN_VERIFICATION_CLICKED:
      handler_.on_verification_clicked(wparam != 0);
      break;
    default:
      break;
  }
  in_callback_ = false;
  return result;
}

HRESULT CALLBACK DialogHost::callback(HWND window, UINT notification, WPARAM wparam, LPARAM lparam,
                                      LONG_PTR data) noexcept {
  return reinterpret_cast<DialogHost*>(data)->notify(window, notification, wparam, lparam);
}

}  // namespace quenwick
