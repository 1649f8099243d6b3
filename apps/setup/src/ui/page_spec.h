// The description of one task-dialog page, and the button IDs the setup's pages use. Pure data:
// the task-dialog host turns it into the dialog's configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenwick {

// IDCANCEL: a page with this button can also be left with Esc, Alt+F4 and the close box.
inline constexpr std::int32_t kCancelButton = 2;
inline constexpr std::int32_t kErrorCloseButton = 1;  // "Close" of the error box
inline constexpr std::int32_t kActionButton = 100;    // Install / Update / Reinstall / Replace
inline constexpr std::int32_t kChangeFolderButton = 101;
inline constexpr std::int32_t kFinishButton = 102;       // "Close" or "Finish" on the success page
inline constexpr std::int32_t kResultCloseButton = 103;  // failure and cancel pages
inline constexpr std::int32_t kStartAppButton = 104;     // "Start Quenwick" on the success page

enum class PageIcon {
  AppIcon,  // the setup's own icon; the information icon when it cannot be loaded
  InformationIcon,
  ErrorIcon,
};

struct PageButton {
  std::int32_t id = 0;
  std::string text;

  bool operator==(const PageButton&) const = default;
};

struct PageSpec {
  PageSpec(PageIcon icon, std::string main_instruction, std::string content);

  // Appends a button; the first one appended is the default button.
  PageSpec& with_button(std::int32_t id, std::string text) &;
  PageSpec with_button(std::int32_t id, std::string text) &&;

  bool has_button(std::int32_t id) const;

  PageIcon icon;
  std::string main_instruction;
  std::string content;  // line breaks are "\n"
  std::vector<PageButton> buttons;
  std::optional<std::string> verification_text;  // absent: no checkbox
  bool verification_checked = false;             // ignored without a checkbox
  bool progress_bar = false;
  // The window title; absent for the setup's own title ("Quenwick Setup"). Another program of
  // the product that shows its pages through this host names itself here.
  std::optional<std::string> title;

  bool operator==(const PageSpec&) const = default;
};

// The error box of a run that cannot start: the error icon, the two texts and one "Close"
// (button 1). Without a button 2, Esc and the close box leave it open.
PageSpec error_box_page(std::string main_instruction, std::string content);

}  // namespace quenwick
