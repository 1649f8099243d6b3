// The network side of the download on a thread of its own. The blocking calls of one transfer
// (send the request and wait for its head, then read the body) run there, and the body is read
// a chunk ahead into the second of two chunk buffers while the caller works on the first: the
// network never waits for the hash or the disk, and memory stays two chunks whatever the size
// of the body.
//
// The caller never waits inside a network call: it waits for the thread's results and looks at
// the job's cancel request and the clock while it does, so a cancel request ends any wait at
// once (within kCancelPollInterval) and filling one chunk takes at most the chunk timeout,
// however the server splits it into reads. A transfer the caller leaves behind (cancelled,
// timed out, or simply dropped) is abandoned: the thread stops after the call it is in and then
// releases the transfer; no result of it reaches the caller any more.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/job_status.h"

namespace quenwick {

inline constexpr std::chrono::milliseconds kCancelPollInterval{100};

// What the caller learns of the response before any byte of the body is read.
struct ResponseHead {
  unsigned status = 0;
  // The body length the response declares; absent for a body of unknown length (chunked).
  std::optional<std::uint64_t> content_length;
};

// The blocking calls of one transfer; all of them run on the read-ahead's thread, one at a
// time, in the order open, then read until it gives 0 or fails. The real one is the HTTPS
// client's (https_client.h); tests put their own in its place.
class BlockingTransfer {
 public:
  virtual ~BlockingTransfer() = default;
  // Sends the request and waits for the response head.
  [[nodiscard]] virtual std::expected<ResponseHead, std::string> open() = 0;
  // Reads up to buffer.size() bytes of the body (at least one, unless the body has ended);
  // 0 at its end.
  [[nodiscard]] virtual std::expected<std::size_t, std::string> read(
      std::span<std::uint8_t> buffer) = 0;
  // The description of a chunk that was not filled within the chunk timeout.
  virtual std::string timeout_description() const = 0;
};

// Why the caller got no result: the job's cancel request, or a failure with its description.
struct TransferStop {
  bool cancelled = false;
  std::string description;
};

struct ReadAheadState;

class ReadAhead {
 public:
  // Once more than `body_limit` bytes of the body have arrived, the chunk that took it past the
  // limit is the last one read: a body longer than the caller accepts costs at most that one
  // surplus chunk, however far ahead the thread reads.
  ReadAhead(std::unique_ptr<BlockingTransfer> transfer, std::size_t chunk_size,
            std::chrono::milliseconds chunk_timeout, std::uint64_t body_limit);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Abandons the transfer where it stands.
  ~ReadAhead();

  // Starts the thread, which sends the request, and waits for the response head. Nothing of
  // the body is read before the first call of next().
  [[nodiscard]] std::expected<ResponseHead, TransferStop> open(const JobStatus& status);

  // The next chunk of the body: chunk_size bytes, fewer only for the last one; empty at the
  // end of the body (or after the chunk that went past the body limit). The chunk stays valid and
  // untouched until the next call, which hands its buffer back for the chunk after next. After a
  // stop the transfer is over.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, TransferStop> next(
      const JobStatus& status);

 private:
  std::shared_ptr<ReadAheadState> state_;
  std::chrono::milliseconds chunk_timeout_;
  std::string timeout_description_;  // read before the thread starts
  std::size_t next_chunk_ = 0;
  bool holding_ = false;  // the caller holds the buffer of chunk next_chunk_ - 1
  bool ended_ = false;    // the body's end has been handed out (or is next)
};

}  // namespace quenwick
