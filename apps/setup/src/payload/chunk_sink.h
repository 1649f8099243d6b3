// The consuming side of the download: hashes each chunk, writes it to the payload file and
// records the progress, on a thread of its own, so that receiving goes on meanwhile. Chunks are
// consumed strictly in order. The sink owns a small fixed ring of chunk buffers, so a burst of
// data that arrives faster than it can be hashed is absorbed without stalling the receiver, and
// memory stays the same whatever the size of the payload.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/job_status.h"
#include "lib/win_handles.h"
#include "payload/sha256.h"
#include "payload/temp_file.h"

namespace quenwick {

class ChunkSink {
 public:
  // `buffers` chunk buffers of `chunk_size` bytes each, zero-filled. Where a thread cannot be
  // started, every chunk is consumed on the caller's thread (and one buffer is used).
  ChunkSink(Sha256& sha, const PayloadFile& file, JobStatus& status, std::uint64_t expected_size,
            std::size_t chunk_size, std::size_t buffers);
  // Waits for the chunks in hand, if any.
  ~ChunkSink();
  ChunkSink(const ChunkSink&) = delete;
  ChunkSink& operator=(const ChunkSink&) = delete;

  // The buffer to receive the next chunk into; waits while every buffer holds a chunk that is
  // not consumed yet.
  std::span<std::uint8_t> next_buffer();

  // Hands over the first `size` bytes of the buffer last returned by next_buffer. When an
  // earlier chunk could not be consumed, returns that error and takes nothing more. The error
  // is the text for the user's message.
  std::expected<void, std::string> submit(std::size_t size);

  // Waits until every chunk is consumed; the first error, if any.
  std::expected<void, std::string> finish();

 private:
  static DWORD WINAPI thread_main(LPVOID self);
  void run();
  std::optional<std::string> consume(std::span<const std::uint8_t> chunk);
  std::span<std::uint8_t> buffer(std::size_t index);

  Sha256& sha_;
  const PayloadFile& file_;
  JobStatus& status_;
  const std::uint64_t expected_size_;
  const std::size_t chunk_size_;
  std::uint64_t written_ = 0;  // touched only by the consuming thread
  std::vector<std::uint8_t> storage_;
  std::vector<std::size_t> sizes_;

  // A slim reader/writer lock and a condition variable of the system: waiting and waking stay
  // in user mode where they can, so handing over a chunk costs next to nothing.
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::size_t head_ = 0;              // oldest chunk not yet consumed; guarded by lock_
  std::size_t queued_ = 0;            // chunks handed over and not yet consumed; guarded by lock_
  bool stopping_ = false;             // guarded by lock_
  std::optional<std::string> error_;  // guarded by lock_
  UniqueHandle thread_;
};

}  // namespace quenwick
