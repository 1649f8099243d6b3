// The tests' archives where there is no Windows file: the same bytes, read from memory.
#include <fstream>
#include <sstream>

#include "archive_test_support.h"

namespace quenwick::testing {
namespace {

// A memory image that keeps its bytes alive for as long as a reader holds it.
class SharedImage final : public ReadAt {
 public:
  explicit SharedImage(std::shared_ptr<const std::string> bytes)
      : bytes_(std::move(bytes)),
        file_(std::as_bytes(std::span<const char>(bytes_->data(), bytes_->size()))) {}
  [[nodiscard]] std::expected<std::uint64_t, std::string> size() override { return file_.size(); }
  [[nodiscard]] std::expected<std::size_t, std::string> read_at(
      std::uint64_t offset, std::span<std::byte> buffer) override {
    return file_.read_at(offset, buffer);
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  MemoryFile file_;
};

}  // namespace

TestArchive::TestArchive(std::string bytes)
    : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

TestArchive TestArchive::from_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return TestArchive(std::move(bytes).str());
}

std::expected<std::vector<ArchiveEntry>, std::string> TestArchive::list() const {
  SharedImage file(bytes_);
  return open_archive(file);
}

std::expected<EntryReader, std::string> TestArchive::open(const ArchiveEntry& entry) const {
  return open_entry(std::make_unique<SharedImage>(bytes_), entry);
}

}  // namespace quenwick::testing
