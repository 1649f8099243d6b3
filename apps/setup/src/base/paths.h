// Path text rules shared by every module. Paths are UTF-8 text in their native Windows form;
// nothing here touches the file system (full_path_name asks Windows to resolve a path against
// the current folder, without looking at what exists).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenwick {

// Joins a file or folder name to a folder with one backslash, unless the folder text is empty,
// already ends with a backslash or a forward slash, or is a bare drive such as "D:".
std::string join_path(std::string_view folder, std::string_view name);

// The folder part of a path: the path minus its last component, keeping the root's separator
// ("D:\x.exe" gives "D:\"). Absent when the path has no folder part.
std::optional<std::string> parent_folder(std::string_view path);

// Replaces the part of the file name after its last dot (the dot stays). A file name without a
// dot gets a dot and the extension appended.
std::string replace_extension(std::string_view path, std::string_view extension);

// A path in double quotes, every backslash and double quote in it preceded by a backslash.
std::string quote_path(std::string_view path);

// "{os error text} at path {quoted path}": a failure to create, write or delete that file.
std::string path_error_text(std::string_view os_error, std::string_view path);

// GetFullPathNameW: relative to the current directory, "." and ".." resolved, slashes turned
// into backslashes. Absent when the system cannot resolve the path.
std::optional<std::wstring> full_path_name(const std::wstring& path);

// The full path of the running program (GetModuleFileNameW), or absent.
std::optional<std::string> running_program_path();

}  // namespace quenwick
