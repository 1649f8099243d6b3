#include "base/paths.h"

#include "base/text.h"

namespace quenwick {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_bare_drive(std::string_view folder) {
  if (folder.size() != 2 || folder[1] != ':') return false;
  const char d = folder[0];
  return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!folder.empty() && !is_separator(folder.back()) && !is_bare_drive(folder))
    out.push_back('\\');
  out.append(name);
  return out;
}

std::optional<std::string> parent_folder(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) {
    // "D:name" lies in the current folder of drive D:.
    if (path.size() > 2 && is_bare_drive(path.substr(0, 2))) return std::string(path.substr(0, 2));
    return std::nullopt;
  }
  std::size_t end = last;
  while (end > 0 && is_separator(path[end - 1])) --end;
  const std::string_view head = path.substr(0, end);
  // The root keeps its separator: "D:\" and "\" are folders, "D:" and "" are not the same.
  if (head.empty() || is_bare_drive(head)) return std::string(path.substr(0, end + 1));
  return std::string(head);
}

std::string replace_extension(std::string_view path, std::string_view extension) {
  const size_t name_start =
      path.find_last_of("\\/") == std::string_view::npos ? 0 : path.find_last_of("\\/") + 1;
  const size_t dot = path.rfind('.');
  std::string out;
  if (dot == std::string_view::npos || dot < name_start) {
    out.assign(path);
    out.push_back('.');
  } else {
    out.assign(path.substr(0, dot + 1));
  }
  out.append(extension);
  return out;
}

std::string quote_path(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string path_error_text(std::string_view os_error, std::string_view path) {
  return fill_template("{} at path {}", {os_error, quote_path(path)});
}

}  // namespace quenwick
