/*
 * Joins paths and swaps extensions purely as text, without asking the file system.
 */
#include "lib/paths.h"

namespace quenwick {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_bare_drive(std::string_view folder) {
  if (folder.size() != 2 || folder[1] != ':') return false;
  const char d = folder[0];
  return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A bare drive gets no backslash: "C:" and "a.exe" give "C:a.exe", which Windows resolves
  // against that drive's current folder.
  if (!folder.empty() && !is_separator(folder.back()) && !is_bare_drive(folder)) out.push_back('\\');
  out.append(name);
  return out;
}

std::string replace_extension(std::string_view path, std::string_view extension) {
  const size_t name_start = path.find_last_of("\\/") == std::string_view::npos
                                ? 0
                                : path.find_last_of("\\/") + 1;
  const size_t dot = path.rfind('.');
  std::string out;
  // A dot before the last separator belongs to a folder name, so "C:\a.b\run" with "exe" becomes
  // "C:\a.b\run.exe".
  if (dot == std::string_view::npos || dot < name_start) {
    out.assign(path);
    out.push_back('.');
  } else {
    out.assign(path.substr(0, dot + 1));
  }
  out.append(extension);
  return out;
}

}  // namespace quenwick
