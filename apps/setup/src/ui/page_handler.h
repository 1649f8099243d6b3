// What gives the task dialog's pages their behaviour: a PageHandler is told of every click,
// checkbox change and timer tick, and acts on the dialog through a PageContext. Both are
// interfaces, so that the page logic runs and is tested without a window.
#pragma once

#include <cstdint>

#include "ui/page_spec.h"

namespace quenwick {

// A window handle (HWND) where no Windows header is included.
using NativeWindow = void*;

// Task-dialog messages the pages send (WM_USER + n).
inline constexpr std::uint32_t kTdmNavigatePage = 0x0465;
inline constexpr std::uint32_t kTdmSetProgressBarRange = 0x0469;
inline constexpr std::uint32_t kTdmSetProgressBarPos = 0x046A;
inline constexpr std::uint32_t kTdmEnableButton = 0x046F;

// The dialog while a handler operation runs.
class PageContext {
 public:
  virtual ~PageContext() = default;
  // Replaces the page shown at once; the dialog keeps the new page's configuration alive until
  // it closes.
  virtual void navigate(const PageSpec& page) = 0;
  // SendMessageW to the dialog window.
  virtual std::intptr_t send_message(std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam) = 0;
  // The dialog window, for windows it owns (the folder picker).
  virtual NativeWindow window() const = 0;
};

class PageHandler {
 public:
  virtual ~PageHandler() = default;
  // Whether the dialog may close with this button.
  virtual bool on_button_clicked(PageContext& context, std::int32_t button_id) = 0;
  // The checkbox's new state.
  virtual void on_verification_clicked(bool checked) = 0;
  // About every 200 ms.
  virtual void on_timer(PageContext& context) = 0;
};

}  // namespace quenwick
