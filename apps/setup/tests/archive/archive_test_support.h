// Shared helpers of the archive reader's tests: an archive image to list and open, reading a
// member to its end, and file stand-ins that record or fail reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace quenwick::testing {

// A folder of its own under the temporary folder, removed with everything in it. Its name has
// non-ASCII letters so that every test also passes a UTF-8 path through the reader. Windows
// builds only.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes `bytes` to a file of the folder; returns its path in UTF-8.
  std::string write(const std::string& name, std::string_view bytes) const;
  std::string path_of(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

// An archive as the tests read it. On Windows it is a file in a scratch folder, listed and
// opened by path, so that every test goes through the Windows file too; elsewhere (the Linux
// build under the sanitizers) the same bytes are read from memory through the same parser.
class TestArchive {
 public:
  explicit TestArchive(std::string bytes);
  // An archive file made elsewhere; `path` in UTF-8.
  static TestArchive from_file(const std::string& path);

  [[nodiscard]] std::expected<std::vector<ArchiveEntry>, std::string> list() const;
  [[nodiscard]] std::expected<EntryReader, std::string> open(const ArchiveEntry& entry) const;

 private:
  TestArchive() = default;

  std::shared_ptr<const std::string> bytes_;     // read from memory; shared with the readers
  std::string path_;                             // read by path
  std::shared_ptr<const ScratchFolder> folder_;  // holds the file at path_, when written here
};

struct ReadResult {
  std::string data;                  // every byte delivered
  std::optional<std::string> error;  // absent when the member ended with 0
};

// Reads until 0 or an error with reads of `chunk` bytes; fails the test if a read delivers more
// than asked for. Stops after `limit` delivered bytes to bound a misbehaving reader.
ReadResult read_to_end(EntryReader& reader, std::size_t chunk, std::size_t limit = 1 << 28);

// Opens `entry` of the archive and reads it to its end (open errors land in `error`).
ReadResult read_member(const TestArchive& archive, const ArchiveEntry& entry, std::size_t chunk);

// Delegates to a file image and records every read it is asked for.
class RecordingFile final : public ReadAt {
 public:
  struct Read {
    std::uint64_t offset;
    std::size_t length;
  };
  explicit RecordingFile(std::span<const std::byte> bytes, std::vector<Read>* reads)
      : file_(bytes), reads_(reads) {}
  [[nodiscard]] std::expected<std::uint64_t, std::string> size() override { return file_.size(); }
  [[nodiscard]] std::expected<std::size_t, std::string> read_at(
      std::uint64_t offset, std::span<std::byte> buffer) override {
    reads_->push_back({offset, buffer.size()});
    return file_.read_at(offset, buffer);
  }

 private:
  MemoryFile file_;
  std::vector<Read>* reads_;
};

// Fails every operation from the `fail_from`-th on (0: the size query, then reads in order).
class FailingFile final : public ReadAt {
 public:
  FailingFile(std::span<const std::byte> bytes, int fail_from, std::string error)
      : file_(bytes), fail_from_(fail_from), error_(std::move(error)) {}
  [[nodiscard]] std::expected<std::uint64_t, std::string> size() override {
    if (calls_++ >= fail_from_) return std::unexpected(error_);
    return file_.size();
  }
  [[nodiscard]] std::expected<std::size_t, std::string> read_at(
      std::uint64_t offset, std::span<std::byte> buffer) override {
    if (calls_++ >= fail_from_) return std::unexpected(error_);
    return file_.read_at(offset, buffer);
  }

 private:
  MemoryFile file_;
  int fail_from_;
  int calls_ = 0;
  std::string error_;
};

}  // namespace quenwick::testing
