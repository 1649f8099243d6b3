// Listing an archive: finding the end record, parsing the central directory, looking up names.

#include <gtest/gtest.h>

#include <functional>

#include "archive/archive.h"
#include "archive_test_support.h"
#include "zip_builder.h"

namespace quenwick {
namespace {

using testing::build_zip;
using testing::put_u16;
using testing::put_u32;
using testing::TestArchive;
using testing::ZipImage;
using testing::ZipMember;
using testing::ZipOptions;

// Checks how an archive is listed, on zip images built in memory: build_zip lays out the members,
// options or a patch function bend the result, and TestArchive lists it. Three outcomes are kept
// apart: a list of entries, an empty list when no acceptable end record is found, and an error
// when the directory is broken or the file fails. An end record is acceptable only if the
// directory it describes ends exactly where the record starts. kSearchWindow is how far before the
// end of the file that record may start.
constexpr std::size_t kSearchWindow = 256 * 1024;

std::vector<std::string> names_of(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const ArchiveEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// An end record that describes a directory of `size` bytes at `offset` with `count` records.
std::string end_record(std::uint16_t count, std::uint32_t size, std::uint32_t offset) {
  std::string out;
  put_u32(out, 0x06054B50);
  // Both 16-bit disk numbers are written as one 32-bit zero.
  put_u32(out, 0);
  put_u16(out, count);
  // The format holds the count twice: for this disk and for the whole archive.
  put_u16(out, count);
  put_u32(out, size);
  put_u32(out, offset);
  // The zero comment length closes the record at 22 bytes, the smallest size it can have.
  put_u16(out, 0);
  return out;
}

TEST(OpenArchiveTest, ListsEveryRecordInDirectoryOrder) {
  // The first record's extra field and comment have to be stepped over to reach the second record.
  const ZipImage image = build_zip({
      {.name = "quenwick.exe",
       .data = "program",
       .directory_extra = std::string(9, 'x'),
       .directory_comment = "first"},
      {.name = "docs/r\xC3\xA9sum\xC3\xA9.txt", .data = std::string(500, 'a'), .method = 8},
      {.name = "packed.bin", .data = "abc", .method = 12, .raw = "xyzw"},
  });
  const auto entries = TestArchive(image.bytes).list();
  ASSERT_TRUE(entries) << entries.error();

  // The order is name, uncompressed size, compressed size, local header offset, CRC-32, method.
  // For packed.bin the sizes differ, 3 for the data and 4 for the raw bytes, and method 12 is
  // listed as it stands.
  const std::vector<ArchiveEntry> expected = {
      {"quenwick.exe", 7, 7, image.local_header_offsets[0], testing::crc32_of("program"), 0},
      {"docs/r\xC3\xA9sum\xC3\xA9.txt", 500, image.data_sizes[1], image.local_header_offsets[1],
       testing::crc32_of(std::string(500, 'a')), 8},
      {"packed.bin", 3, 4, image.local_header_offsets[2], testing::crc32_of("abc"), 12},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(OpenArchiveTest, FindsTheEndRecordBehindCommentsAndTrailingBytes) {
  const std::vector<ZipMember> members = {{.name = "a.txt", .data = "alpha"}};
  const std::string fake_signature = "PK\x05\x06";
  // The record inside the comment claims a directory ending at 0 + 51 but sits behind the real end
  // record, so the search has to go on past it. In the last case the 22-byte record and the
  // trailing bytes fill the window exactly, which puts the signature on its first byte.
  const struct {
    const char* label;
    ZipOptions options;
  } cases[] = {
      {"plain", {}},
      {"signature alone in the comment", {.comment = "note " + fake_signature + " more"}},
      {"signature as the comment's last bytes", {.comment = "note " + fake_signature}},
      {"whole record in the comment that does not point at itself",
       {.comment = end_record(1, 46 + 5, 0)}},
      {"trailing bytes reaching exactly to the start of the search",
       {.trailing = std::string(kSearchWindow - 22, '\0')}},
  };
  for (const auto& c : cases) {
    const auto entries = TestArchive(build_zip(members, c.options).bytes).list();
    ASSERT_TRUE(entries) << c.label << ": " << entries.error();
    EXPECT_EQ(names_of(*entries), std::vector<std::string>{"a.txt"}) << c.label;
  }
}

TEST(OpenArchiveTest, GivesNoEntriesWithoutAnAcceptableEndRecord) {
  const std::vector<ZipMember> members = {{.name = "a.txt", .data = "alpha"}};
  const ZipImage plain = build_zip(members);

  std::string zip64_records;  // a ZIP64 end record and its locator
  // The two records take 56 and 20 bytes, so the directory ends 76 bytes before the end record
  // instead of right at it.
  put_u32(zip64_records, 0x06064B50);
  zip64_records += std::string(52, '\0');
  put_u32(zip64_records, 0x07064B50);
  zip64_records += std::string(16, '\0');

  // A second, self-consistent end record inside the first one's comment: the one nearest the
  // end of the file wins, and it describes an empty directory.
  const std::size_t inner_position = plain.bytes.size();
  // The comment starts where the plain archive ended. A directory of size 0 at that offset
  // therefore ends exactly at this record, which makes it acceptable.
  const std::string nearer_record = end_record(0, 0, static_cast<std::uint32_t>(inner_position));

  // 21 bytes are one short of the smallest end record. The lone record sits at 0 but claims a
  // directory ending at 46. With kSearchWindow - 21 trailing bytes the signature lies one byte
  // outside the window.
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"21 bytes", end_record(1, 0, 0).substr(0, 21)},
      {"not an archive", testing::sample_bytes(5000, 7)},
      {"lone end record that does not point at itself", end_record(1, 46, 0)},
      {"trailing bytes one past the reach of the search",
       build_zip(members, {.trailing = std::string(kSearchWindow - 21, '\0')}).bytes},
      {"ZIP64 records between directory and end record",
       build_zip(members, {.between_directory_and_end = zip64_records}).bytes},
      {"zero records with a non-empty directory", build_zip(members, {.record_count = 0}).bytes},
      {"nearer end record in the comment", build_zip(members, {.comment = nearer_record}).bytes},
  };
  for (const auto& c : cases) {
    const auto entries = TestArchive(c.bytes).list();
    // Such files list as empty, not as an error; the error is kept for a directory that was found
    // and is broken.
    ASSERT_TRUE(entries) << c.label << ": " << entries.error();
    EXPECT_TRUE(entries->empty()) << c.label;
  }
}

// Overwrites a field of the directory record that starts `record_at` bytes into the directory.
std::function<void(ZipImage&)> patch(std::size_t record_at, std::size_t field, std::size_t width,
                                     std::uint32_t value) {
  // The values are captured by copy because the function outlives this call. Bytes are
  // little-endian, so the first `width` of them are the low ones: 7 at width 2 becomes 07 00. The
  // replacement keeps the length, so every offset in the image stays valid.
  return [=](ZipImage& image) {
    std::string bytes;
    put_u32(bytes, value);
    image.bytes.replace(image.directory_offset + record_at + field, width, bytes.substr(0, width));
  };
}

// The second member's compressed size set so that its data, counted from its local header,
// ends `beyond` bytes after the start of the directory.
std::function<void(ZipImage&)> second_member_ends_at_directory_plus(std::uint32_t beyond) {
  return [=](ZipImage& image) {
    // With the second local header at 40 and the directory at 79, `beyond` 0 gives size 39, which
    // ends at 79, and `beyond` 1 gives 40, which ends one byte inside the directory.
    const auto size =
        static_cast<std::uint32_t>(image.directory_offset - image.local_header_offsets[1] + beyond);
    // The second record follows the first one's 46 fixed bytes and 5-byte name; its compressed
    // size is the 4-byte field at 20.
    patch(46 + 5, 20, 4, size)(image);
  };
}

// The patches find the second record through the length of this name, so a longer or shorter one
// has to be matched in kFirstRecord and in the 46 + 5 above.
const ZipMember kFirst{.name = "a.txt", .data = "alpha"};
const ZipMember kSecond{.name = "b.txt", .data = "beta"};
constexpr std::size_t kFirstRecord = 46 + 5;  // the length of kFirst's directory record

TEST(OpenArchiveTest, RefusesADamagedDirectoryWhole) {
  std::string cut_record = "PK\x01\x02";
  cut_record += std::string(41, '\0');  // one byte short of a fixed part
  // The patched fields are the lengths of the name (28) and the comment (32). A first comment of 7
  // bytes moves the expected second record from 51 to 58, where no signature stands. A name length
  // of 6 in the last record asks for one byte more than the directory has left.
  const struct {
    const char* label;
    std::vector<ZipMember> members;
    ZipOptions options;
    std::function<void(ZipImage&)> patch;
  } cases[] = {
      {"wrong signature of the first record", {kFirst}, {}, patch(0, 0, 1, 'X')},
      {"wrong signature of the second record",
       {kFirst, kSecond},
       {},
       patch(kFirstRecord, 0, 1, 'X')},
      {"first record's comment runs over the second", {kFirst, kSecond}, {}, patch(0, 32, 2, 7)},
      {"more records than the directory holds", {kFirst}, {.record_count = 2}, nullptr},
      {"fixed part cut by the end of the directory",
       {kFirst},
       {.directory_tail = cut_record, .record_count = 2},
       nullptr},
      {"name running past the end of the directory",
       {kFirst, kSecond},
       {},
       patch(kFirstRecord, 28, 2, 6)},
      {"name in a code page, not UTF-8",
       {kFirst, {.name = "b.txt", .data = "beta", .directory_name = "caf\xE9.txt"}},
       {},
       nullptr},
      {"member data reaching into the directory",
       {kFirst, kSecond},
       {},
       second_member_ends_at_directory_plus(1)},
      {"local header beyond the directory",
       {kFirst, {.name = "b.txt", .data = "", .local_header_offset = 0x10000}},
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    ZipImage image = build_zip(c.members, c.options);
    // The patch is empty where the members or options already carry the damage.
    if (c.patch) c.patch(image);
    const auto entries = TestArchive(image.bytes).list();
    // An intact first record does not save the listing: no partial list comes back.
    ASSERT_FALSE(entries) << c.label;
    EXPECT_EQ(entries.error(), "the archive is damaged") << c.label;
  }
}

TEST(OpenArchiveTest, AcceptsRecordsAtTheLimits) {
  // An overlong extra field or comment does no harm in the last record, since no further record
  // has to be found behind it; the same overrun in an earlier record is refused above.
  const struct {
    const char* label;
    std::function<void(ZipImage&)> patch;
  } cases[] = {
      {"last record's extra field runs past the directory", patch(kFirstRecord, 30, 2, 4000)},
      {"last record's comment runs past the directory", patch(kFirstRecord, 32, 2, 4000)},
      {"member data ending exactly at the directory", second_member_ends_at_directory_plus(0)},
  };
  for (const auto& c : cases) {
    ZipImage image = build_zip({kFirst, kSecond});
    c.patch(image);
    const auto entries = TestArchive(image.bytes).list();
    ASSERT_TRUE(entries) << c.label << ": " << entries.error();
    EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"a.txt", "b.txt"})) << c.label;
  }
}

TEST(OpenArchiveTest, PassesFileErrorsOnUnchanged) {
  const ZipImage image = build_zip({{.name = "a.txt", .data = "alpha"}});
  // 0: the size query, 1: the read of the end, 2: the read of the directory.
  for (int fail_from : {0, 1, 2}) {
    // Each round lets one more file call succeed, so the failure reaches every stage of the
    // listing in turn.
    testing::FailingFile file(image.span(), fail_from, "The device is gone. (os error 1167)");
    const auto entries = open_archive(file);
    ASSERT_FALSE(entries) << fail_from;
    // The system's message has to come through as it is, neither replaced by the damaged-archive
    // text nor turned into an empty list.
    EXPECT_EQ(entries.error(), "The device is gone. (os error 1167)") << fail_from;
  }
}

TEST(FindEntryTest, MatchesTheFirstExactNameOnly) {
  // The first three names are near misses: another case, a folder in front, a slash behind. The
  // last two are equal, so only the data's position tells them apart.
  const auto entries =
      TestArchive(build_zip({
                                {.name = "Quenwick.exe", .data = "capital"},
                                {.name = "bin/quenwick.exe", .data = "in a folder"},
                                {.name = "quenwick.exe/", .data = ""},
                                {.name = "quenwick.exe", .data = "first"},
                                {.name = "quenwick.exe", .data = "second"},
                            })
                      .bytes)
          .list();
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 5u);

  const auto found = find_entry(*entries, "quenwick.exe");
  ASSERT_TRUE(found);
  // Index 3 is the earlier of the two equal names.
  EXPECT_EQ(*found, (*entries)[3]);
  EXPECT_FALSE(find_entry(*entries, "quenwick-uninstall.exe"));
  EXPECT_FALSE(find_entry(*entries, "QUENWICK.EXE"));
  // An empty list, as a file without an end record gives, simply finds nothing.
  EXPECT_FALSE(find_entry({}, "quenwick.exe"));
}

}  // namespace
}  // namespace quenwick
