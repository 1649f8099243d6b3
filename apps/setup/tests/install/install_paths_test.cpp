#include "install/install_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quenwick {
namespace {

// A folder "C:\" + `units` - 3 more characters, `units` UTF-16 code units long in all.
std::string folder_of(std::size_t units, std::string_view filler = "q") {
  std::string folder = "C:\\";
  while (folder.size() < units) folder += filler;
  return folder;
}

TEST(InstallPaths, EveryPathTheSetupWritesOrRegisters) {
  EXPECT_THAT(
      installation_paths("D:\\Apps\\Quenwick"),
      ::testing::ElementsAre(
          "D:\\Apps\\Quenwick\\quenwick.exe", "D:\\Apps\\Quenwick\\quenwick.new",
          "D:\\Apps\\Quenwick\\quenwick.old", "D:\\Apps\\Quenwick\\quenwick-uninstall.exe",
          "D:\\Apps\\Quenwick\\quenwick-uninstall.new",
          "D:\\Apps\\Quenwick\\quenwick-uninstall.old", "D:\\Apps\\Quenwick\\quenwick.exe,0",
          "\"D:\\Apps\\Quenwick\\quenwick-uninstall.exe\"",
          "\"D:\\Apps\\Quenwick\\quenwick-uninstall.exe\" /S"));
}

// The quiet uninstall command line is the longest: the folder, a backslash, the 22 characters of
// quenwick-uninstall.exe in quotation marks, and " /S", 28 more than the folder; with its NUL it
// must fit in 260 code units, so a folder of 231 units is the longest that fits.
TEST(InstallPaths, FitInMaxPathCountedInUtf16CodeUnits) {
  const struct {
    const char* name;
    std::string folder;
    bool fits;
  } cases[] = {
      {"231 units", folder_of(231), true},
      {"232 units", folder_of(232), false},
      {"255 units", folder_of(255), false},
      // No backslash is added after one that is there already.
      {"231 units and a trailing backslash", folder_of(231) + "\\", true},
      {"232 units and a trailing backslash", folder_of(232) + "\\", false},
      // U+00E9 is two UTF-8 bytes but one code unit; U+1F600 is four bytes, two units.
      {"231 units, accents",
       folder_of(3) + std::string(114, 'x') +
           [] {
             std::string s;
             for (int i = 0; i < 114; ++i) s += "\xC3\xA9";
             return s;
           }(),
       true},
      {"232 units, surrogate pairs",
       folder_of(4) +
           [] {
             std::string s;
             for (int i = 0; i < 114; ++i) s += "\xF0\x9F\x98\x80";
             return s;
           }(),
       false},
      {"231 units, surrogate pairs",
       folder_of(3) +
           [] {
             std::string s;
             for (int i = 0; i < 114; ++i) s += "\xF0\x9F\x98\x80";
             return s;
           }(),
       true},
      {"a short folder", "C:\\Q", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installation_paths_fit(c.folder), c.fits) << c.name;
  }
}

}  // namespace
}  // namespace quenwick
