// The archive file on Windows: sharing with the handle the install job keeps open, and no
// handle left behind on any path.

#include <windows.h>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive_test_support.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "zip_builder.h"

namespace quenwick {
namespace {

using testing::build_zip;
using testing::ScratchFolder;

// Runs the path-based open_archive and open_entry on real files in a scratch folder and watches
// them through Windows sharing rules. An open succeeds only if its share mode allows the access
// others already hold and their share modes allow the access it asks for. The tests use this both
// ways: opens that share everything show that reader and download can coexist, and an open that
// shares nothing reveals a handle that is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

UniqueHandle open_file(const std::string& path, DWORD access, DWORD share) {
  return UniqueHandle(CreateFileW(to_wide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// True when nobody else holds the file open: an open that shares nothing succeeds only then.
bool nobody_holds(const std::string& path) {
  return static_cast<bool>(open_file(path, GENERIC_READ, 0));
}

// Large enough that a reader using 4096-byte reads needs many calls to reach the end.
const std::string kContent = testing::sample_bytes(70000, 21);

TEST(ArchiveFileTest, ReadsWhileTheDownloadHandleIsOpen) {
  ScratchFolder folder;
  const std::string path = folder.write(
      "payload.tmp", build_zip({{.name = "quenwick.exe", .data = kContent, .method = 8}}).bytes);
  // The payload file as the download leaves it: open for reading, writing and deletion.
  const UniqueHandle download = open_file(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll);
  ASSERT_TRUE(download) << GetLastError();

  // The download handle holds write and delete access, so this open would fail with a sharing
  // violation if it did not share both.
  const auto entries = open_archive(path);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  auto reader = open_entry(path, (*entries)[0]);
  ASSERT_TRUE(reader) << reader.error();

  // The reader's handle, in turn, lets another open the file for writing and deletion.
  EXPECT_TRUE(open_file(path, GENERIC_WRITE | DELETE, kShareAll)) << GetLastError();
  const testing::ReadResult result = testing::read_to_end(*reader, 256 * 1024);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.data == kContent);
}

TEST(ArchiveFileTest, ReportsAFileThatCannotBeOpened) {
  ScratchFolder folder;
  const auto entries = open_archive(folder.path_of("missing.zip"));
  ASSERT_FALSE(entries);
  // Only the suffix with the system's error number, 2 for a file not found, is compared; the
  // wording before it may vary.
  EXPECT_TRUE(entries.error().ends_with(" (os error 2)")) << entries.error();

  // The entry is made by hand, as there is no archive to list. The failure has to come from
  // open_entry itself, before any read.
  const auto reader =
      open_entry(folder.path_of("missing.zip"), {.name = "m", .uncompressed_size = 3});
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().ends_with(" (os error 2)")) << reader.error();
}

TEST(ArchiveFileTest, ClosesTheArchiveOnEveryPath) {
  ScratchFolder folder;
  const struct {
    const char* label;
    std::string bytes;
  } listings[] = {
      {"listed", build_zip({{.name = "a", .data = "alpha"}}).bytes},
      {"empty file", ""},
      {"not an archive", "just text, no end record"},
      {"damaged directory",
       build_zip({{.name = "a", .data = "alpha", .directory_name = "\xFF"}}).bytes},
  };
  for (const auto& c : listings) {
    const std::string path = folder.write("list.zip", c.bytes);
    (void)open_archive(path);
    // The result was dropped at once, so only a handle left open by open_archive could still block
    // this.
    EXPECT_TRUE(nobody_holds(path)) << c.label;
  }

  // One archive serves all the reader cases: a good member first, then three that fail for
  // different reasons, namely a wrong local signature, an unsupported method and a wrong CRC-32.
  const std::string path =
      folder.write("read.zip", build_zip({{.name = "good", .data = kContent, .method = 8},
                                          {.name = "bad header", .data = "x", .local_signature = 0},
                                          {.name = "odd method", .data = "x", .method = 14},
                                          {.name = "bad crc", .data = "x", .crc32 = 0}})
                                   .bytes);
  const auto entries = open_archive(path);
  ASSERT_TRUE(entries && entries->size() == 4);
  // Member 0 is the good one and is read separately below.
  for (std::size_t i = 1; i < 4; ++i) {
    const testing::ReadResult result =
        testing::read_member(testing::TestArchive::from_file(path), (*entries)[i], 4096);
    EXPECT_TRUE(result.error) << (*entries)[i].name;
    EXPECT_TRUE(nobody_holds(path)) << (*entries)[i].name;
  }
  {
    auto reader = open_entry(path, (*entries)[0]);
    ASSERT_TRUE(reader) << reader.error();
    // Shows that the probe does detect an open reader, without which the other checks would prove
    // little.
    EXPECT_FALSE(nobody_holds(path)) << "the reader holds its own handle";
    EXPECT_FALSE(testing::read_to_end(*reader, 4096).error);
  }
  // The reader has been read to its end and destroyed with the block above, so its handle must be
  // gone.
  EXPECT_TRUE(nobody_holds(path)) << "a finished reader";
}

}  // namespace
}  // namespace quenwick
