#include "archive_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "lib/text.h"

namespace quenwick::testing {

ScratchFolder::ScratchFolder() {
  static std::atomic<int> counter{0};
  folder_ = std::filesystem::temp_directory_path() /
            (L"quenwick-archive-pr\u00FCfung-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++));
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ScratchFolder::path_of(const std::string& name) const {
  return to_utf8((folder_ / to_wide(name)).wstring());
}

std::string ScratchFolder::write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(folder_ / to_wide(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_TRUE(out) << "writing " << name;
  return path_of(name);
}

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
    if (*count == 0 || *count > chunk) return result;
    result.data.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  ADD_FAILURE() << "the reader delivered more than " << limit << " bytes";
  return result;
}

ReadResult read_member(const std::string& path, const ArchiveEntry& entry, std::size_t chunk) {
  auto reader = open_entry(path, entry);
  if (!reader) return {{}, reader.error()};
  return read_to_end(*reader, chunk);
}

}  // namespace quenwick::testing
