// Reads the windows of another process the way a user sees them, for the UI tests and the demo:
//
//   dialog_reader [--title TEXT]...     windows titled TEXT (default "Quenwick Setup")
//   dialog_reader --all                 every visible top-level window (title, class, process)
//   dialog_reader --foreground          the foreground window (title, class, process), if any
//
// Prints one JSON object (UTF-8) on stdout: {"windows": [...]}. Each window found by its title
// carries its child controls in creation order ("controls": class, ID, text, style, visible,
// enabled) and, read from them as a task dialog is made of them:
//   "texts"     the visible Static texts (icons left out): main instruction, then content;
//   "buttons"   the visible push buttons: id, text, enabled, default (BS_DEFPUSHBUTTON);
//   "checkbox"  the visible check box: id, text, enabled, checked (BM_GETCHECK); or null;
//   "progress"  the visible progress bar: pos, min, max; or null;
//   "edits"     the visible Edit texts (the folder picker's path box);
//   "default_id" the dialog's default button (DM_GETDEFID), or null; "default" above follows
//               the focus as the dialog manager moves the default look to a focused button;
//   "focus_id"  the control ID of the window that has the keyboard focus in that thread, or null.
// Exit code 0 when at least one window was found, 1 when none, 2 for a bad command line.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "base/text.h"
#include <vector>

namespace {

std::string json_string(const std::wstring& text) {
  std::string out = "\"";
  for (const char c : quenwick::to_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* json_bool(bool value) {
  return value ? "true" : "false";
}

// Text of a window in any process: WM_GETTEXT is marshalled by the system, and a timeout keeps a
// hung target from hanging the reader.
std::wstring window_text(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  text.resize(copied < text.size() ? copied : text.size() - 1);
  return text;
}

LRESULT ask(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 2000, &answer)) {
    return 0;
  }
  return static_cast<LRESULT>(answer);
}

std::wstring class_name(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

bool is_class(const std::wstring& name, const wchar_t* expected) {
  return CompareStringOrdinal(name.c_str(), -1, expected, -1, TRUE) == CSTR_EQUAL;
}

struct Control {
  HWND window;
  std::wstring class_name;
  std::wstring text;
  int id;
  LONG style;
  bool visible;
  bool enabled;
};

BOOL CALLBACK collect_child(HWND window, LPARAM data) noexcept {
  auto& controls = *reinterpret_cast<std::vector<Control>*>(data);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  controls.push_back(Control{window, class_name(window), window_text(window), GetDlgCtrlID(window),
                             style, IsWindowVisible(window) != FALSE,
                             IsWindowEnabled(window) != FALSE});
  return TRUE;
}

struct TopLevel {
  HWND window;
  std::wstring title;
};

struct Search {
  std::vector<std::wstring> titles;
  bool all = false;
  bool foreground = false;
  std::vector<TopLevel> found;
};

BOOL CALLBACK collect_top_level(HWND window, LPARAM data) noexcept {
  auto& search = *reinterpret_cast<Search*>(data);
  const std::wstring title = window_text(window);
  if (search.all) {
    if (IsWindowVisible(window)) search.found.push_back({window, title});
    return TRUE;
  }
  for (const std::wstring& wanted : search.titles) {
    if (title == wanted) {
      search.found.push_back({window, title});
      break;
    }
  }
  return TRUE;
}

std::string describe_summary(const TopLevel& top) {
  DWORD process = 0;
  GetWindowThreadProcessId(top.window, &process);
  return "{\"title\": " + json_string(top.title) +
         ", \"class\": " + json_string(class_name(top.window)) +
         ", \"pid\": " + std::to_string(process) +
         ", \"visible\": " + json_bool(IsWindowVisible(top.window)) + "}";
}

std::string describe(const TopLevel& top) {
  std::vector<Control> controls;
  EnumChildWindows(top.window, collect_child, reinterpret_cast<LPARAM>(&controls));

  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(top.window, &process);
  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  std::string focus_id = "null";
  if (GetGUIThreadInfo(thread, &gui) && gui.hwndFocus != nullptr) {
    focus_id = std::to_string(GetDlgCtrlID(gui.hwndFocus));
  }

  std::string default_id = "null";
  const LRESULT defid = ask(top.window, DM_GETDEFID);
  if (HIWORD(defid) == DC_HASDEFID) default_id = std::to_string(LOWORD(defid));

  std::string texts, buttons, edits, all, checkbox = "null", progress = "null";
  auto append = [](std::string& list, const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
  };
  for (const Control& c : controls) {
    append(all, "{\"class\": " + json_string(c.class_name) + ", \"id\": " + std::to_string(c.id) +
                    ", \"text\": " + json_string(c.text) +
                    ", \"style\": " + std::to_string(static_cast<unsigned long>(c.style)) +
                    ", \"visible\": " + json_bool(c.visible) +
                    ", \"enabled\": " + json_bool(c.enabled) + "}");
    if (!c.visible) continue;
    if (is_class(c.class_name, L"Static")) {
      const LONG type = c.style & SS_TYPEMASK;
      if (type != SS_ICON && type != SS_BITMAP) append(texts, json_string(c.text));
    } else if (is_class(c.class_name, L"Button")) {
      const LONG type = c.style & BS_TYPEMASK;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        append(buttons, "{\"id\": " + std::to_string(c.id) + ", \"text\": " + json_string(c.text) +
                            ", \"enabled\": " + json_bool(c.enabled) +
                            ", \"default\": " + json_bool(type == BS_DEFPUSHBUTTON) + "}");
      } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
        checkbox = "{\"id\": " + std::to_string(c.id) + ", \"text\": " + json_string(c.text) +
                   ", \"enabled\": " + json_bool(c.enabled) +
                   ", \"checked\": " + json_bool(ask(c.window, BM_GETCHECK) == BST_CHECKED) + "}";
      }
    } else if (is_class(c.class_name, PROGRESS_CLASSW)) {
      progress = "{\"pos\": " + std::to_string(ask(c.window, PBM_GETPOS)) +
                 ", \"min\": " + std::to_string(ask(c.window, PBM_GETRANGE, TRUE)) +
                 ", \"max\": " + std::to_string(ask(c.window, PBM_GETRANGE, FALSE)) + "}";
    } else if (is_class(c.class_name, L"Edit")) {
      append(edits, json_string(c.text));
    }
  }

  return "{\"title\": " + json_string(top.title) +
         ", \"class\": " + json_string(class_name(top.window)) +
         ", \"pid\": " + std::to_string(process) +
         ", \"visible\": " + json_bool(IsWindowVisible(top.window)) +
         ", \"enabled\": " + json_bool(IsWindowEnabled(top.window)) +
         ", \"default_id\": " + default_id + ", \"focus_id\": " + focus_id + ",\n  \"texts\": [" +
         texts + "],\n  \"buttons\": [" + buttons + "],\n  \"checkbox\": " + checkbox +
         ",\n  \"progress\": " + progress + ",\n  \"edits\": [" + edits + "],\n  \"controls\": [" +
         all + "]}";
}

void write_stdout(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Search search;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--title" && i + 1 < argc) {
      search.titles.push_back(argv[++i]);
    } else if (arg == L"--all") {
      search.all = true;
    } else if (arg == L"--foreground") {
      search.foreground = true;
    } else {
      write_stdout("usage: dialog_reader [--title TEXT]... | --all | --foreground\n");
      return 2;
    }
  }
  if (search.titles.empty()) search.titles.push_back(L"Quenwick Setup");

  if (search.foreground) {
    // The top-level window that holds the foreground (the window itself or one of its controls).
    if (HWND window = GetForegroundWindow(); window != nullptr) {
      if (const HWND top = GetAncestor(window, GA_ROOT)) window = top;
      search.found.push_back({window, window_text(window)});
    }
  } else {
    EnumWindows(collect_top_level, reinterpret_cast<LPARAM>(&search));
  }
  std::string out = "{\"windows\": [";
  for (size_t i = 0; i < search.found.size(); ++i) {
    if (i > 0) out += ",\n ";
    out += search.all || search.foreground ? describe_summary(search.found[i])
                                           : describe(search.found[i]);
  }
  out += "]}\n";
  write_stdout(out);
  return search.found.empty() ? 1 : 0;
}
