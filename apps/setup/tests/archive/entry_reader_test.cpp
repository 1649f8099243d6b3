// Reading one member: decoding, the size and CRC-32 checks, the local header, the member window.

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive_test_support.h"
#include "zip_builder.h"

namespace quenwick {
namespace {

using testing::build_zip;
using testing::read_member;
using testing::read_to_end;
using testing::ReadResult;
using testing::TestArchive;
using testing::ZipImage;
using testing::ZipMember;

constexpr std::size_t kChunk = 256 * 1024;

// The archive of an image, and its entries.
struct Archive {
  TestArchive file;
  std::vector<ArchiveEntry> entries;
};
// Lists the image through TestArchive. A listing error is recorded as a failure without stopping
// the test and leaves entries empty, so tests that assert the entry count stop there before
// indexing.
Archive listed(const ZipImage& image) {
  Archive archive{TestArchive(image.bytes), {}};
  auto entries = archive.file.list();
  EXPECT_TRUE(entries) << entries.error();
  if (entries) archive.entries = std::move(*entries);
  return archive;
}

// Builds one archive with both methods in seven sizes, 14 members, and reads them again for every
// chunk size, apart from the skip below. The names carry method and size, such as 8-8193, to
// identify a failing pair.
TEST(ReadEntryTest, DeliversStoredAndDeflatedMembersInAnyChunkSize) {
  // Sizes around the 8 KiB read buffer and the 32 KiB decoder input.
  const std::vector<std::size_t> sizes = {0, 1, 8191, 8192, 8193, 40000, 300000};
  std::vector<ZipMember> members;
  for (std::uint16_t method : {0, 8}) {
    for (std::size_t size : sizes) {
      members.push_back({.name = std::to_string(method) + "-" + std::to_string(size),
                         .data = testing::sample_bytes(size, static_cast<std::uint32_t>(size)),
                         .method = method});
    }
  }
  const Archive archive = listed(build_zip(members));
  ASSERT_EQ(archive.entries.size(), members.size());

  for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, std::size_t{8192}, kChunk}) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Only the 300000-byte members are skipped; 40000 is not above the bound and is still read
      // byte by byte.
      if (chunk == 1 && members[i].data.size() > 40000) continue;  // keeps the test quick
      const ReadResult result = read_member(archive.file, archive.entries[i], chunk);
      // The dereference in the message is evaluated only when the expectation fails, which is when
      // an error is present.
      EXPECT_FALSE(result.error) << members[i].name << " in chunks of " << chunk << ": "
                                 << *result.error;
      EXPECT_TRUE(result.data == members[i].data)
          << members[i].name << " in chunks of " << chunk << ": " << result.data.size()
          << " bytes delivered";
    }
  }
}

// The overridden sizes and checksums go into the central directory alone; the local header keeps
// those of the real content, so the expected results show that the directory's values decide. With
// compressed_size 6 against a size of 10, the six bytes come first and then the error. With
// uncompressed_size 4, delivery stops after 0123, and the checksum covers just those four bytes.
TEST(ReadEntryTest, DeliversAtMostTheRecordedSizeAndVerifiesAtTheEnd) {
  const std::string digits = "0123456789";
  const struct {
    const char* label;
    ZipMember member;
    std::string delivered;
    std::optional<std::string> error;
  } cases[] = {
      {"stored, fewer stored bytes than the size",
       {.name = "m", .data = digits, .compressed_size = 6},
       "012345",
       "the archive is damaged"},
      {"stored, more stored bytes than the size",
       {.name = "m", .data = digits, .crc32 = testing::crc32_of("0123"), .uncompressed_size = 4},
       "0123",
       std::nullopt},
      {"deflated, stream longer than the size",
       {.name = "m",
        .data = digits,
        .method = 8,
        .crc32 = testing::crc32_of("0123"),
        .uncompressed_size = 4},
       "0123",
       std::nullopt},
      {"deflated, stream shorter than the size",
       {.name = "m", .data = digits, .method = 8, .uncompressed_size = 11},
       digits,
       "the archive is damaged"},
      {"empty, CRC-32 0", {.name = "m", .data = ""}, "", std::nullopt},
      {"empty, CRC-32 not 0", {.name = "m", .data = "", .crc32 = 1}, "", "the archive is damaged"},
      {"empty deflated member", {.name = "m", .data = "", .method = 8}, "", std::nullopt},
      {"stored, wrong CRC-32",
       {.name = "m", .data = digits, .crc32 = testing::crc32_of(digits) ^ 1},
       digits,
       "the archive is damaged"},
  };
  for (const auto& c : cases) {
    const Archive archive = listed(build_zip({c.member, {.name = "next", .data = "zz"}}));
    ASSERT_EQ(archive.entries.size(), 2u) << c.label;
    for (std::size_t chunk : {std::size_t{3}, kChunk}) {
      const ReadResult result = read_member(archive.file, archive.entries[0], chunk);
      EXPECT_EQ(result.data, c.delivered) << c.label << ", chunks of " << chunk;
      EXPECT_EQ(result.error, c.error) << c.label << ", chunks of " << chunk;
    }
  }
}

// The raw bytes replace the encoded content, while the directory still records the size and CRC-32
// of the full content. The low three bits of 0x07 mark a final block of type 3, which DEFLATE
// reserves. For the half stream, zlib's own decoder supplies the number of bytes that must arrive
// before the error.
TEST(ReadEntryTest, ReportsDamagedDeflateStreams) {
  const std::string content = testing::sample_bytes(100000, 3);
  const std::string stream = testing::deflate_raw(content);
  const std::string half = stream.substr(0, stream.size() / 2);
  const struct {
    const char* label;
    std::string raw;
    std::string error;
    std::size_t delivered;  // every byte decodable before the damage comes first
  } cases[] = {
      {"reserved block type", "\x07\x00\x00\x00", "corrupt deflate stream", 0},
      {"no data at all", "", "incomplete deflate stream", 0},
      {"stream cut in half", half, "incomplete deflate stream", testing::inflate_raw(half).size()},
  };
  for (const auto& c : cases) {
    const Archive archive =
        listed(build_zip({{.name = "m", .data = content, .method = 8, .raw = c.raw}}));
    ASSERT_EQ(archive.entries.size(), 1u);
    const ReadResult result = read_member(archive.file, archive.entries[0], kChunk);
    EXPECT_EQ(result.error, c.error) << c.label;
    EXPECT_EQ(result.data.size(), c.delivered) << c.label;
    // What came before the damage must be an exact prefix of the content, not just the right
    // number of bytes.
    EXPECT_EQ(result.data, content.substr(0, result.data.size())) << c.label;
  }
}

// A flipped bit never yields a finished member with other bytes than the original ones. (A
// flip that leaves the delivered bytes as they were, such as one in the final-block bit of the
// last block, may pass: nothing past the recorded size is read.)
TEST(ReadEntryTest, NeverAcceptsAlteredBytes) {
  const std::string content = testing::sample_bytes(50000, 11);
  for (std::uint16_t method : {0, 8}) {
    const ZipImage intact = build_zip({{.name = "m", .data = content, .method = method}});
    const std::size_t data_size = intact.data_sizes[0];
    int failures = 0;
    for (std::size_t i = 0; i < 24; ++i) {
      ZipImage image = intact;
      // The step of 7919 scatters the flips: in 50000 stored bytes, i = 6 gives offset 47514 and i
      // = 7 wraps from 55433 to 5433. The flipped bit cycles through the eight positions, three
      // times in 24 rounds.
      const std::size_t at = intact.data_offsets[0] + (i * 7919) % data_size;
      image.bytes[at] = static_cast<char>(image.bytes[at] ^ (1 << (i % 8)));
      const Archive archive = listed(image);
      ASSERT_EQ(archive.entries.size(), 1u);
      const ReadResult result = read_member(archive.file, archive.entries[0], 4096);
      EXPECT_LE(result.data.size(), content.size());
      if (!result.error) {
        EXPECT_TRUE(result.data == content) << "method " << method << ", byte " << at;
        continue;
      }
      ++failures;
      // Stored bytes pass through undecoded, so the damage shows only in the CRC-32 after the last
      // byte. A damaged deflate stream may fail earlier in the decoder or at that final check,
      // hence three possible errors.
      if (method == 0) {
        EXPECT_EQ(result.data.size(), content.size()) << "every stored byte comes first";
        EXPECT_EQ(*result.error, "the archive is damaged");
      } else {
        EXPECT_TRUE(*result.error == "the archive is damaged" ||
                    *result.error == "corrupt deflate stream" ||
                    *result.error == "incomplete deflate stream")
            << *result.error;
      }
    }
    if (method == 0) {
      // CRC-32 detects any single flipped bit, so none of the 24 flips may slip through.
      EXPECT_EQ(failures, 24) << "every stored flip changes a delivered byte";
    }
  }
}

// The case with both a wrong signature and method 12 fixes the order: the signature error must
// win. These faults have to surface in open, before any read of the member.
TEST(OpenEntryTest, ChecksTheLocalHeaderBeforeTheMethod) {
  const struct {
    const char* label;
    ZipMember member;
    std::string error;
  } cases[] = {
      {"wrong local signature",
       {.name = "m", .data = "abc", .method = 8, .local_signature = 0x04034B51},
       "the archive is damaged"},
      {"wrong local signature and an unknown method",
       {.name = "m", .data = "abc", .method = 12, .local_signature = 0x08074B50},
       "the archive is damaged"},
      {"unknown method",
       {.name = "m", .data = "abc", .method = 12},
       "the archive uses an unknown compression"},
      {"method 1 (shrunk)",
       {.name = "m", .data = "abc", .method = 1},
       "the archive uses an unknown compression"},
  };
  for (const auto& c : cases) {
    const Archive archive = listed(build_zip({c.member}));
    ASSERT_EQ(archive.entries.size(), 1u) << c.label;  // listed all the same
    const auto reader = archive.file.open(archive.entries[0]);
    ASSERT_FALSE(reader) << c.label;
    EXPECT_EQ(reader.error(), c.error) << c.label;
  }
}

TEST(OpenEntryTest, FindsTheDataAfterTheLocalNameAndExtraField) {
  // The local header's own name and extra field, not the directory's, lie before the data.
  const std::string content = testing::sample_bytes(20000, 5);
  // The first data begins at 30 + 5 + 37 = 72, after the fixed header, the five-letter name and
  // the extra field. The directory's one-letter name and empty extra field would lead to 31. The
  // second member turns this round: its 12 extra bytes are in the directory only and must not be
  // skipped.
  const Archive archive = listed(build_zip(
      {{.name = "first",
        .data = content,
        .method = 8,
        .directory_name = "f",
        .local_extra = std::string(37, '\x01')},
       {.name = "second", .data = "stored bytes", .directory_extra = std::string(12, '\x02')}}));
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(read_member(archive.file, archive.entries[0], kChunk).data, content);
  EXPECT_EQ(read_member(archive.file, archive.entries[1], kChunk).data, "stored bytes");
}

TEST(OpenEntryTest, ReportsALocalHeaderPastTheEndOfTheFile) {
  const Archive archive = listed(build_zip({{.name = "m", .data = "abc"}}));
  ArchiveEntry beyond = archive.entries[0];
  // The whole image has 103 bytes: 34 for the local part, 47 for the directory and 22 for the end
  // record. Offset 1000 lies well past it, so no header can be read there.
  beyond.local_header_offset = 1000;
  const auto reader = archive.file.open(beyond);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "failed to fill whole buffer");
}

TEST(ReadEntryTest, PassesFileErrorsOnUnchanged) {
  const std::string content = testing::sample_bytes(100000, 9);
  for (std::uint16_t method : {0, 8}) {
    const ZipImage image = build_zip({{.name = "m", .data = content, .method = method}});
    // Listing goes through a separate image, so its reads do not use up the calls that FailingFile
    // lets through.
    MemoryFile file(image.span());
    const auto entries = open_archive(file);
    ASSERT_TRUE(entries && entries->size() == 1);
    // Call 0 reads the local header; the member's second read from the file fails.
    auto reader = open_entry(
        std::make_unique<testing::FailingFile>(image.span(), 2, "Drive gone. (os error 21)"),
        (*entries)[0]);
    ASSERT_TRUE(reader) << reader.error();
    // Call 1 still goes through; the error text of call 2 has to arrive word for word, not turned
    // into a damage message.
    const ReadResult result = read_to_end(*reader, 4096);
    EXPECT_EQ(result.error, "Drive gone. (os error 21)") << "method " << method;
  }
}

// Every read that the reader makes for the member data lies inside the member's window, and
// small reads of the caller are served from one 8 KiB buffer.
TEST(ReadEntryTest, ReadsOnlyInsideTheMemberWindow) {
  const std::string content = testing::sample_bytes(20000, 13);
  // The member named empty has a recorded size of 0 but ten bytes of data in the image, so its
  // window is not empty and only the recorded size can keep the reader from it.
  const ZipImage image = build_zip({
      {.name = "stored", .data = content},
      {.name = "deflated", .data = content, .method = 8},
      {.name = "empty", .data = "", .raw = "never read"},
      {.name = "after", .data = "bytes after the members"},
  });
  MemoryFile file(image.span());
  const auto entries = open_archive(file);
  ASSERT_TRUE(entries && entries->size() == 4);

  const struct {
    std::size_t member;
    std::size_t chunk;
    std::size_t expected_reads;  // after the local header; 0: not counted
  } cases[] = {
      {0, 100, 3},  // 20000 bytes through the 8 KiB buffer: 8192 + 8192 + 3616
      {0, kChunk, 1}, {1, 100, 0}, {1, kChunk, 0}, {2, kChunk, 0},
  };
  for (const auto& c : cases) {
    // RecordingFile keeps a bare pointer to this vector, so it is declared before the reader and
    // outlives it.
    std::vector<testing::RecordingFile::Read> reads;
    auto reader = open_entry(std::make_unique<testing::RecordingFile>(image.span(), &reads),
                             (*entries)[c.member]);
    ASSERT_TRUE(reader) << reader.error();
    const ReadResult result = read_to_end(*reader, c.chunk);
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.data, c.member == 2 ? "" : content);

    ASSERT_FALSE(reads.empty());
    reads.erase(reads.begin());  // the local header
    const std::uint64_t start = image.data_offsets[c.member];
    const std::uint64_t end = start + image.data_sizes[c.member];
    for (const auto& read : reads) {
      EXPECT_GE(read.offset, start) << "member " << c.member;
      EXPECT_LE(read.offset + read.length, end) << "member " << c.member;
    }
    if (c.member == 2) {
      EXPECT_TRUE(reads.empty()) << "an empty member reads no data";
    }
    if (c.expected_reads != 0) {
      EXPECT_EQ(reads.size(), c.expected_reads) << "member " << c.member;
    }
  }
}

// The bytes come in three parts from three reader objects: up to 1000 from the opened reader, up
// to 1000 after move construction, and the rest after move assignment. Put together they must
// equal the content, so a position or decoder state lost in a move would show.
TEST(EntryReaderTest, KeepsReadingAfterBeingMoved) {
  const std::string content = testing::sample_bytes(200000, 17);
  const Archive archive = listed(build_zip({{.name = "m", .data = content, .method = 8}}));
  auto opened = archive.file.open(archive.entries[0]);
  ASSERT_TRUE(opened) << opened.error();

  std::vector<std::byte> buffer(1000);
  std::string data;
  // ASSERT_TRUE returns from the enclosing function and needs it to return void; here it leaves
  // only the lambda.
  const auto take = [&](EntryReader& reader) {
    auto count = read_entry(reader, buffer);
    ASSERT_TRUE(count) << count.error();
    data.append(reinterpret_cast<const char*>(buffer.data()), *count);
  };
  take(*opened);
  EntryReader moved(std::move(*opened));
  take(moved);
  // This reader has its own position at the start of the member, which the assignment must
  // replace; if it were kept, the content would begin again.
  auto other = archive.file.open(archive.entries[0]);
  ASSERT_TRUE(other);
  *other = std::move(moved);
  const ReadResult rest = read_to_end(*other, 4096);
  EXPECT_FALSE(rest.error);
  EXPECT_TRUE(data + rest.data == content);
}

}  // namespace
}  // namespace quenwick
