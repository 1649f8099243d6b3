/*
 * Opens a member and drains it through repeated reads into one string, so that a test can compare
 * the bytes delivered before an error as well as the error itself.
 */
#include "archive_test_support.h"

#include <gtest/gtest.h>

namespace quenwick::testing {

ReadResult read_to_end(EntryReader& reader, std::size_t chunk, std::size_t limit) {
  ReadResult result;
  std::vector<std::byte> buffer(chunk);
  while (result.data.size() <= limit) {
    auto count = read_entry(reader, buffer);
    if (!count) {
      result.error = count.error();
      return result;
    }
    EXPECT_LE(*count, chunk);
    // Returning before the append keeps an overlong count from copying past the end of the buffer.
    if (*count == 0 || *count > chunk) return result;
    result.data.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  ADD_FAILURE() << "the reader delivered more than " << limit << " bytes";
  return result;
}

ReadResult read_member(const TestArchive& archive, const ArchiveEntry& entry, std::size_t chunk) {
  auto reader = archive.open(entry);
  if (!reader) return {{}, reader.error()};
  return read_to_end(*reader, chunk);
}

}  // namespace quenwick::testing
