// The one place that calls TaskDialogIndirect (comctl32 version 6, through the manifest): a
// program that links only the host's page logic does not import it.
#include "system/windows_error.h"
#include "ui/task_dialog.h"

namespace quenwick {
namespace {

// Lets any button close the box; nothing else happens on it.
class CloseOnAnyButton final : public PageHandler {
 public:
  bool on_button_clicked(PageContext&, std::int32_t) override { return true; }
  void on_verification_clicked(bool) override {}
  void on_timer(PageContext&) override {}
};

}  // namespace

DialogResult run_dialog(const PageSpec& first_page, PageHandler& handler) {
  DialogHost host(handler);
  const PageConfig& config = host.add_page(first_page);
  int button = IDCANCEL;
  BOOL checked = FALSE;
  // The checkbox comes from the host: the dialog reports it clear when the last page has none.
  const HRESULT result = TaskDialogIndirect(&config.get(), &button, nullptr, &checked);
  if (FAILED(result)) {
    discard_error_info();
    return DialogResult{IDCANCEL, false};
  }
  return DialogResult{button, host.checked()};
}

std::int32_t show_error_box(std::string_view main_instruction, std::string_view content) {
  return show_page(error_box_page(std::string(main_instruction), std::string(content)));
}

std::int32_t show_page(const PageSpec& page) {
  CloseOnAnyButton handler;
  return run_dialog(page, handler).button;
}

}  // namespace quenwick
