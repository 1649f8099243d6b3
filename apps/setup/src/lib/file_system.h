// File-system questions shared by the modules that place and look for program files.
#pragma once

#include <string_view>

namespace quenwick {

// Whether the path's metadata can be read, following links (a link to a missing target does
// not exist). Any failure, a missing parent folder or denied access included, counts as absent.
bool path_exists(std::string_view path);

// Whether the path names an existing folder (a drive root included).
bool is_directory(std::string_view path);

}  // namespace quenwick
