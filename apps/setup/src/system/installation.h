// Whether Quenwick is installed in a folder: the one answer that the start-up, the install
// situation and the install transaction share.
#pragma once

#include <string>

namespace quenwick {

// Whether `folder` joined with quenwick.exe exists (following links; a folder of that name
// counts too). Any failure, a missing folder or denied access included, gives false.
bool has_installation(const std::string& folder);

}  // namespace quenwick
