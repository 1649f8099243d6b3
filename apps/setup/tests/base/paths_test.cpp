/*
 * Checks the path helpers as plain text functions, through tables of inputs and exact results. The
 * cases mix both kinds of slash, drive roots, bare drives and network shares. The error text tests
 * then cover how a path is quoted inside a message.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace quenwick {
namespace {

TEST(PathsTest, JoinInsertsOneBackslashOnlyWhereNeeded) {
  struct Case {
    const char* folder;
    const char* joined;
  };
  // A single letter and a colon gets no backslash, since "D:name" is relative to the current
  // folder on that drive and "D:\name" is not. "1:" and "AB:" are not drives, so they get one.
  const Case cases[] = {
      {"D:\\Apps\\Quenwick", "D:\\Apps\\Quenwick\\quenwick.exe"},
      {"D:\\Apps\\Quenwick\\", "D:\\Apps\\Quenwick\\quenwick.exe"},
      {"D:/Apps/Quenwick/", "D:/Apps/Quenwick/quenwick.exe"},
      {"D:\\", "D:\\quenwick.exe"},
      {"D:", "D:quenwick.exe"},
      {"d:", "d:quenwick.exe"},
      {"", "quenwick.exe"},
      {"1:", "1:\\quenwick.exe"},
      {"AB:", "AB:\\quenwick.exe"},
      {"\\\\server\\share", "\\\\server\\share\\quenwick.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.folder, "quenwick.exe"), c.joined) << c.folder;
}

TEST(PathsTest, ReplaceExtensionKeepsTheDot) {
  struct Case {
    const char* path;
    const char* replaced;
  };
  const Case cases[] = {
      {"D:\\Q\\quenwick.exe", "D:\\Q\\quenwick.new"},
      {"D:\\Q\\quenwick-uninstall.exe", "D:\\Q\\quenwick-uninstall.new"},
      {"D:\\Q\\archive.tar.gz", "D:\\Q\\archive.tar.new"},
      {"D:\\Q.d\\quenwick", "D:\\Q.d\\quenwick.new"},  // the dot of a folder does not count
      {"D:/Q.d/quenwick", "D:/Q.d/quenwick.new"},
      {"quenwick.", "quenwick.new"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_extension(c.path, "new"), c.replaced) << c.path;
}

TEST(ParentFolderTest, PathMinusItsLastComponent) {
  // A run of separators before the name is dropped, but a root keeps its own: "D:\quenwick.exe"
  // gives "D:\", not "D:". A bare name has no parent.
  const struct {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"D:\\Apps\\Quenwick\\quenwick.exe", "D:\\Apps\\Quenwick"},
      {"D:/Apps/Quenwick/quenwick.exe", "D:/Apps/Quenwick"},
      {"D:\\Apps\\\\quenwick.exe", "D:\\Apps"},
      {"D:\\quenwick.exe", "D:\\"},
      {"\\quenwick.exe", "\\"},
      {"\\\\server\\share\\quenwick.exe", "\\\\server\\share"},
      {"D:quenwick.exe", "D:"},
      {"quenwick.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
}

TEST(PathErrorTextTest, QuotesAndEscapesThePath) {
  // Each backslash of the path comes out doubled, and a quote gets a backslash before it.
  EXPECT_EQ(quote_path("C:\\Temp\\.tmpA1b2C3"), "\"C:\\\\Temp\\\\.tmpA1b2C3\"");
  EXPECT_EQ(quote_path("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(path_error_text("Disk full. (os error 112)", "D:\\T\\.tmpx"),
            "Disk full. (os error 112) at path \"D:\\\\T\\\\.tmpx\"");
}

}  // namespace
}  // namespace quenwick
