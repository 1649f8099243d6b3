// Whether Quenwick is installed in a folder: the one answer that the start-up, the install
// situation and the install transaction share.
#pragma once

#include <string>

namespace quenwick {

// What an install folder holds of Quenwick, asked of the file system with path_exists
// (following links; a folder of the name counts too; any failure, a missing folder or denied
// access included, counts as absent).
enum class Installation {
  None,     // neither quenwick.exe nor quenwick.old
  Program,  // quenwick.exe
  // Only quenwick.old: an update was ended between setting the old program aside and moving the
  // new one to its name. The folder still holds an installation, which the next run completes;
  // it is never taken away as a failed first installation would be.
  SetAsideProgram,
};

Installation installation_in(const std::string& folder);

// Whether the folder holds the program file quenwick.exe: the install situation's
// "installation present".
bool has_installation(const std::string& folder);

}  // namespace quenwick
