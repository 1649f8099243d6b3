/*
 * Assembles task-dialog pages as plain values, with buttons kept in the order they are appended.
 */
#include "ui/page_spec.h"

#include <algorithm>
#include <utility>

namespace quenwick {

PageSpec::PageSpec(PageIcon icon, std::string main_instruction, std::string content)
    : icon(icon), main_instruction(std::move(main_instruction)), content(std::move(content)) {}

PageSpec& PageSpec::with_button(std::int32_t id, std::string text) & {
  buttons.push_back(PageButton{id, std::move(text)});
  return *this;
}

// Chosen when the chain starts from a temporary, as in error_box_page. Returning by value keeps
// the result from referring to that temporary, and the explicit move avoids copying the page.
PageSpec PageSpec::with_button(std::int32_t id, std::string text) && {
  buttons.push_back(PageButton{id, std::move(text)});
  return std::move(*this);
}

bool PageSpec::has_button(std::int32_t id) const {
  return std::ranges::any_of(buttons, [id](const PageButton& b) { return b.id == id; });
}

PageSpec error_box_page(std::string main_instruction, std::string content) {
  return PageSpec(PageIcon::ErrorIcon, std::move(main_instruction), std::move(content))
      .with_button(kErrorCloseButton, "Close");
}

}  // namespace quenwick
