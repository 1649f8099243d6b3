// Random names: letters and digits drawn from the system's generator, for files that must not
// collide with a name another program or an earlier run chose.
#pragma once

#include <cstddef>
#include <string>

namespace quenwick {

// `count` characters of A-Z, a-z and 0-9, each equally likely. Without the system's generator
// (BCryptGenRandom) the characters come from the clock and the process ID: still unlikely to
// repeat, and every caller creates its file new, never opening an existing one.
std::string random_letters_and_digits(std::size_t count);

}  // namespace quenwick
