/*
 * Passes chunks from a receiving thread to a consuming one through a ring of equal slices of one
 * allocation. The receiver fills the slice from next_buffer() and queues it with submit(); run()
 * hashes and writes the oldest, then frees its slot. The ring's positions, the stop flag and the
 * first error are shared under one lock, and one condition variable serves both directions.
 * Without a thread, submit() does the consuming itself.
 */
#include "payload/chunk_sink.h"

#include "payload/download_rules.h"

namespace quenwick {
namespace {

class Locked {
 public:
  explicit Locked(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Locked() { ReleaseSRWLockExclusive(&lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace

ChunkSink::ChunkSink(Sha256& sha, const PayloadFile& file, JobStatus& status,
                     std::uint64_t expected_size, std::size_t chunk_size, std::size_t buffers)
    : sha_(sha),
      file_(file),
      status_(status),
      expected_size_(expected_size),
      chunk_size_(chunk_size) {
  thread_.reset(CreateThread(nullptr, 0, &ChunkSink::thread_main, this, 0, nullptr));
  // Without a thread nothing is ever queued, so buffer 0 serves every chunk; a request for zero
  // buffers also gets one.
  const std::size_t count = thread_ && buffers > 1 ? buffers : 1;
  storage_.resize(count * chunk_size);
  sizes_.resize(count);
}

ChunkSink::~ChunkSink() {
  if (!thread_) return;
  {
    // Set under the lock so that the consumer can't check the flag, miss the wake-up and then
    // sleep for good.
    Locked guard(lock_);
    stopping_ = true;
  }
  WakeAllConditionVariable(&changed_);
  WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI ChunkSink::thread_main(LPVOID self) {
  static_cast<ChunkSink*>(self)->run();
  return 0;
}

std::span<std::uint8_t> ChunkSink::buffer(std::size_t index) {
  return std::span<std::uint8_t>(storage_).subspan(index * chunk_size_, chunk_size_);
}

void ChunkSink::run() {
  AcquireSRWLockExclusive(&lock_);
  for (;;) {
    // The buffers are sized only after the thread has started: wait for them too.
    while ((queued_ == 0 || sizes_.empty()) && !stopping_) {
      SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    }
    // Checked by the queue and not by `stopping_`, so chunks already handed over are still
    // consumed before the thread ends.
    if (queued_ == 0) break;
    const std::span<const std::uint8_t> chunk = buffer(head_).first(sizes_[head_]);
    const bool failed = error_.has_value();
    // The lock is free during the slow work, so the receiver can go on filling other slots. This
    // slot stays counted in `queued_` until the work is done, which keeps next_buffer() from
    // giving it out again.
    ReleaseSRWLockExclusive(&lock_);
    // After a failure the remaining chunks are dequeued unprocessed, so that a caller waiting for
    // a slot or for an empty queue still wakes.
    std::optional<std::string> error = failed ? std::nullopt : consume(chunk);
    AcquireSRWLockExclusive(&lock_);
    if (error && !error_) error_ = std::move(error);
    head_ = (head_ + 1) % sizes_.size();
    --queued_;
    WakeAllConditionVariable(&changed_);
  }
  ReleaseSRWLockExclusive(&lock_);
}

std::optional<std::string> ChunkSink::consume(std::span<const std::uint8_t> chunk) {
  if (auto hashed = sha_.update(chunk); !hashed) return hashed.error();
  if (auto written = write_all(file_, chunk); !written) return written.error();
  written_ += chunk.size();
  status_.set_progress(download_progress(written_, expected_size_));
  return std::nullopt;
}

std::span<std::uint8_t> ChunkSink::next_buffer() {
  if (!thread_) return buffer(0);
  Locked guard(lock_);
  while (queued_ == sizes_.size()) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  // The first free slot after the queued ones: with 4 buffers, head 2 and 1 queued it is 3; with 2
  // queued it wraps to 0.
  return buffer((head_ + queued_) % sizes_.size());
}

std::expected<void, std::string> ChunkSink::submit(std::size_t size) {
  if (!thread_) {
    if (error_) return std::unexpected(*error_);
    error_ = consume(buffer(0).first(size));
    if (error_) return std::unexpected(*error_);
    return {};
  }
  {
    Locked guard(lock_);
    // With a thread, the error may stem from a chunk handed over several calls ago.
    if (error_) return std::unexpected(*error_);
    sizes_[(head_ + queued_) % sizes_.size()] = size;
    ++queued_;
  }
  WakeAllConditionVariable(&changed_);
  return {};
}

std::expected<void, std::string> ChunkSink::finish() {
  if (!thread_) {
    if (error_) return std::unexpected(*error_);
    return {};
  }
  Locked guard(lock_);
  while (queued_ != 0) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace quenwick
