#include "payload/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quenwick {

using Clock = std::chrono::steady_clock;

// One chunk buffer and where it stands. Free: the thread may fill it. Filling: the thread
// writes into it, nobody else touches it. Ready: the thread is done with it (filled, or the end
// or a failure found) and it belongs to the caller until the caller frees it again.
struct ChunkSlot {
  enum class State { Free, Filling, Ready };
  State state = State::Free;
  std::vector<std::uint8_t> bytes;  // allocated, zero-filled, when first filled
  std::size_t filled = 0;
  bool end = false;  // the body ended with this chunk (which may be empty)
  std::optional<std::string> failure;
  Clock::time_point started{};  // when the thread began to fill it
};

// Shared by the caller and the thread; whichever lets go last releases the transfer.
struct ReadAheadState {
  ReadAheadState(std::unique_ptr<BlockingTransfer> t, std::size_t size, std::uint64_t limit)
      : transfer(std::move(t)), chunk_size(size), body_limit(limit) {}

  // Used by the thread alone once it runs.
  const std::unique_ptr<BlockingTransfer> transfer;
  const std::size_t chunk_size;
  const std::uint64_t body_limit;

  std::mutex lock;
  std::condition_variable changed;
  // Guarded by `lock`.
  bool abandoned = false;    // the caller has left: the thread stops at its next look
  bool body_wanted = false;  // the caller has asked for the first chunk
  std::optional<std::expected<ResponseHead, std::string>> head;
  ChunkSlot slots[2];
};

namespace {

// Fills `bytes` from the transfer until it is full or the body ends; the count, or a failure.
std::expected<std::size_t, std::string> fill(BlockingTransfer& transfer,
                                             std::span<std::uint8_t> bytes, bool& end) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    std::expected<std::size_t, std::string> count = transfer.read(bytes.subspan(filled));
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) {
      end = true;
      break;
    }
    filled += std::min(*count, bytes.size() - filled);
  }
  return filled;
}

void run_transfer(const std::shared_ptr<ReadAheadState>& shared) noexcept {
  ReadAheadState& state = *shared;
  std::expected<ResponseHead, std::string> head = std::unexpected(std::string());
  try {
    head = state.transfer->open();
  } catch (const std::bad_alloc&) {
    head = std::unexpected(std::string("out of memory"));
  }
  std::unique_lock lock(state.lock);
  const bool opened = head.has_value();
  state.head = std::move(head);
  state.changed.notify_all();
  if (!opened) return;
  state.changed.wait(lock, [&] { return state.abandoned || state.body_wanted; });

  std::uint64_t received = 0;
  for (std::size_t chunk = 0;; ++chunk) {
    ChunkSlot& slot = state.slots[chunk % 2];
    state.changed.wait(lock,
                       [&] { return state.abandoned || slot.state == ChunkSlot::State::Free; });
    if (state.abandoned) return;
    slot.state = ChunkSlot::State::Filling;
    slot.started = Clock::now();
    slot.filled = 0;
    lock.unlock();

    bool end = false;
    std::expected<std::size_t, std::string> filled = std::unexpected(std::string());
    try {
      if (slot.bytes.empty()) slot.bytes.resize(state.chunk_size);
      filled = fill(*state.transfer, slot.bytes, end);
    } catch (const std::bad_alloc&) {
      filled = std::unexpected(std::string("out of memory"));
    }

    lock.lock();
    if (filled) {
      received += *filled;
      slot.filled = *filled;
      slot.end = end || received > state.body_limit;
    } else {
      slot.failure = std::move(filled.error());
    }
    slot.state = ChunkSlot::State::Ready;
    state.changed.notify_all();
    if (!filled || slot.end) return;
  }
}

}  // namespace

ReadAhead::ReadAhead(std::unique_ptr<BlockingTransfer> transfer, std::size_t chunk_size,
                     std::chrono::milliseconds chunk_timeout, std::uint64_t body_limit)
    : state_(std::make_shared<ReadAheadState>(std::move(transfer), chunk_size, body_limit)),
      chunk_timeout_(chunk_timeout),
      timeout_description_(state_->transfer->timeout_description()) {}

ReadAhead::~ReadAhead() {
  std::lock_guard lock(state_->lock);
  state_->abandoned = true;
  state_->changed.notify_all();
}

std::expected<ResponseHead, TransferStop> ReadAhead::open(const JobStatus& status) {
  try {
    // The thread keeps its own reference: it may outlive this object (see the header).
    std::thread([shared = state_] { run_transfer(shared); }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(TransferStop{false, "the download thread could not be started"});
  }
  std::unique_lock lock(state_->lock);
  while (!state_->head) {
    if (status.cancel_requested()) return std::unexpected(TransferStop{true, {}});
    // The wait for the head is bounded by the transfer's own timeouts.
    state_->changed.wait_for(lock, kCancelPollInterval);
  }
  if (!*state_->head) return std::unexpected(TransferStop{false, state_->head->error()});
  return **state_->head;
}

std::expected<std::span<const std::uint8_t>, TransferStop> ReadAhead::next(
    const JobStatus& status) {
  std::unique_lock lock(state_->lock);
  if (holding_) {
    // The caller is done with the previous chunk: its buffer takes the chunk after this one.
    state_->slots[(next_chunk_ - 1) % 2].state = ChunkSlot::State::Free;
    holding_ = false;
  }
  if (ended_) return std::span<const std::uint8_t>();
  state_->body_wanted = true;
  state_->changed.notify_all();

  ChunkSlot& slot = state_->slots[next_chunk_ % 2];
  while (slot.state != ChunkSlot::State::Ready) {
    if (status.cancel_requested()) return std::unexpected(TransferStop{true, {}});
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = now + kCancelPollInterval;
    if (slot.state == ChunkSlot::State::Filling) {
      const Clock::time_point deadline = slot.started + chunk_timeout_;
      if (now >= deadline) {
        return std::unexpected(TransferStop{false, timeout_description_});
      }
      wake = std::min(wake, deadline);
    }
    state_->changed.wait_until(lock, wake);
  }
  if (slot.failure) return std::unexpected(TransferStop{false, *slot.failure});
  ++next_chunk_;
  holding_ = true;
  ended_ = slot.end;
  return std::span<const std::uint8_t>(slot.bytes.data(), slot.filled);
}

}  // namespace quenwick
