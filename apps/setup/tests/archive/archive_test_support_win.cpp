// The tests' archives on Windows: real files in a scratch folder, read by path.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "archive_test_support.h"
#include "base/text.h"

namespace quenwick::testing {

// The process id separates concurrent test processes and the counter separates folders within one
// process. A process id can come round again, so leftovers under the same name are removed first.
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
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

std::string ScratchFolder::path_of(const std::string& name) const {
  return to_utf8((folder_ / to_wide(name)).wstring());
}

std::string ScratchFolder::write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(folder_ / to_wide(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the check below also sees a write that fails only then.
  out.close();
  EXPECT_TRUE(out) << "writing " << name;
  return path_of(name);
}

// Copies of the archive share the folder, which goes with the last of them.
TestArchive::TestArchive(std::string bytes) : folder_(std::make_shared<const ScratchFolder>()) {
  path_ = folder_->write("a.zip", bytes);
}

TestArchive TestArchive::from_file(const std::string& path) {
  // folder_ stays null, so a file made elsewhere is not removed with the archive.
  TestArchive archive;
  archive.path_ = path;
  return archive;
}

std::expected<std::vector<ArchiveEntry>, std::string> TestArchive::list() const {
  return open_archive(path_);
}

std::expected<EntryReader, std::string> TestArchive::open(const ArchiveEntry& entry) const {
  return open_entry(path_, entry);
}

}  // namespace quenwick::testing
