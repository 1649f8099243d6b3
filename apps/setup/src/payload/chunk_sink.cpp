#include "payload/chunk_sink.h"

#include <windows.h>

#include "payload/download_rules.h"

namespace quenwick {

ChunkSink::ChunkSink(Sha256& sha, const PayloadFile& file, JobStatus& status,
                     std::uint64_t expected_size)
    : sha_(sha), file_(file), status_(status), expected_size_(expected_size) {
  thread_.reset(CreateThread(nullptr, 0, &ChunkSink::thread_main, this, 0, nullptr));
}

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

ChunkSink::~ChunkSink() {
  if (!thread_) return;
  {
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

void ChunkSink::run() {
  AcquireSRWLockExclusive(&lock_);
  for (;;) {
    while (!has_pending_ && !stopping_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    if (!has_pending_) break;
    const std::span<const std::uint8_t> chunk = pending_;
    ReleaseSRWLockExclusive(&lock_);
    std::optional<std::string> error = consume(chunk);
    AcquireSRWLockExclusive(&lock_);
    if (error && !error_) error_ = std::move(error);
    has_pending_ = false;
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

std::expected<void, std::string> ChunkSink::submit(std::span<const std::uint8_t> chunk) {
  if (!thread_) {
    if (error_) return std::unexpected(*error_);
    error_ = consume(chunk);
    if (error_) return std::unexpected(*error_);
    return {};
  }
  {
    Locked guard(lock_);
    while (has_pending_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    if (error_) return std::unexpected(*error_);
    pending_ = chunk;
    has_pending_ = true;
  }
  WakeAllConditionVariable(&changed_);
  return {};
}

std::expected<void, std::string> ChunkSink::finish() {
  Locked guard(lock_);
  while (has_pending_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace quenwick
