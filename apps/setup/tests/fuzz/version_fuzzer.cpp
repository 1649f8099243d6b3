// The version comparison over arbitrary text (ill-formed UTF-8 included). The input holds up to
// three version texts a, b and c separated by NUL bytes (c takes the rest). Every text reads as
// one number per dot-separated piece, and "sorts before" is a strict order: never both ways,
// never a text before itself, transitive, and blind to a trailing ".0".

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_property.h"
#include "ui/install_situation.h"

namespace quenwick {
namespace {

using fuzzing::require;

void check_text(std::string_view text) {
  const auto numbers = parse_version(text);
  require(!numbers.empty(), "a version is never empty");
  require(numbers.size() == static_cast<size_t>(std::ranges::count(text, '.')) + 1,
          "one number per dot-separated piece");
  require(parse_version(text) == numbers, "parsing is repeatable");
  require(!is_older_version(text, text), "a version is not older than itself");

  const std::string padded = std::string(text) + ".0";
  require(!is_older_version(text, padded) && !is_older_version(padded, text),
          "a trailing .0 changes nothing");
}

}  // namespace
}  // namespace quenwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenwick::is_older_version;
  using quenwick::fuzzing::require;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::array<std::string_view, 3> texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t end = i + 1 < texts.size() ? rest.find('\0') : std::string_view::npos;
    texts[i] = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const auto [a, b, c] = texts;

  for (std::string_view text : texts) quenwick::check_text(text);
  for (std::string_view x : texts) {
    for (std::string_view y : texts) {
      require(!(is_older_version(x, y) && is_older_version(y, x)), "never older both ways");
    }
  }
  if (is_older_version(a, b) && is_older_version(b, c)) {
    require(is_older_version(a, c), "older is transitive");
  }
  return 0;
}
