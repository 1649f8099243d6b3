// Shared helpers of the archive reader's tests: a scratch folder, reading a member to its end,
// and file stand-ins that record or fail reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace quenwick::testing {

// A folder of its own under the temporary folder, removed with everything in it. Its name has
// non-ASCII letters so that every test also passes a UTF-8 path through the reader.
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

struct ReadResult {
  std::string data;                  // every byte delivered
  std::optional<std::string> error;  // absent when the member ended with 0
};

// Reads until 0 or an error with reads of `chunk` bytes; fails the test if a read delivers more
// than asked for. Stops after `limit` delivered bytes to bound a misbehaving reader.
ReadResult read_to_end(EntryReader& reader, std::size_t chunk, std::size_t limit = 1 << 28);

// Opens `entry` of the archive at `path` and reads it to its end (open errors land in `error`).
ReadResult read_member(const std::string& path, const ArchiveEntry& entry, std::size_t chunk);

// Delegates to a file image and records every read it is asked for.
class RecordingFile final : public ReadAt {
 public:
  struct Read {
    std::uint64_t offset;
    std::size_t length;
  };
  explicit RecordingFile(std::span<const std::byte> bytes, std::vector<Read>* reads)
      : file_(bytes), reads_(reads) {}
  std::expected<std::uint64_t, std::string> size() override { return file_.size(); }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                  std::span<std::byte> buffer) override {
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
  std::expected<std::uint64_t, std::string> size() override {
    if (calls_++ >= fail_from_) return std::unexpected(error_);
    return file_.size();
  }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                  std::span<std::byte> buffer) override {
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
