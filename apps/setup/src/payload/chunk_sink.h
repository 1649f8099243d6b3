// The consuming side of the download: hashes each chunk, writes it to the payload file and
// records the progress, on a thread of its own so that the next chunk is already being
// received meanwhile. One chunk at a time: a chunk is handed over only after the previous one
// has been hashed and written, in order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "lib/job_status.h"
#include "lib/win_handles.h"
#include "payload/sha256.h"
#include "payload/temp_file.h"

namespace quenwick {

class ChunkSink {
 public:
  // Where a thread cannot be started, every chunk is consumed on the caller's thread.
  ChunkSink(Sha256& sha, const PayloadFile& file, JobStatus& status, std::uint64_t expected_size);
  // Waits for the chunk in hand, if any.
  ~ChunkSink();
  ChunkSink(const ChunkSink&) = delete;
  ChunkSink& operator=(const ChunkSink&) = delete;

  // Waits until the previous chunk is consumed; when that failed, returns its error and takes
  // nothing more. Otherwise starts consuming `chunk`, which must stay untouched until the next
  // call of submit or finish. The error is the text for the user's message.
  std::expected<void, std::string> submit(std::span<const std::uint8_t> chunk);

  // Waits until every chunk is consumed; the first error, if any.
  std::expected<void, std::string> finish();

 private:
  static DWORD WINAPI thread_main(LPVOID self);
  void run();
  std::optional<std::string> consume(std::span<const std::uint8_t> chunk);

  Sha256& sha_;
  const PayloadFile& file_;
  JobStatus& status_;
  const std::uint64_t expected_size_;
  std::uint64_t written_ = 0;  // touched only by the consuming thread

  // A slim reader/writer lock and a condition variable of the system: waiting and waking stay
  // in user mode where they can, so handing over a chunk costs next to nothing.
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::span<const std::uint8_t> pending_;  // guarded by lock_
  bool has_pending_ = false;               // guarded by lock_
  bool stopping_ = false;                  // guarded by lock_
  std::optional<std::string> error_;       // guarded by lock_
  UniqueHandle thread_;
};

}  // namespace quenwick
