#include "payload/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace quenwick {
namespace {

using namespace std::chrono_literals;

// A bound for a hang only: every wait below ends as soon as its state is reached.
constexpr auto kHang = 120s;
constexpr std::size_t kChunk = 4096;

// What a test sees of its transfer from outside, shared with the read-ahead's thread (which may
// outlive the read-ahead).
struct Observed {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t delivered = 0;              // body bytes handed out by read
  std::set<const std::uint8_t*> buffers;  // the distinct buffers read was given
  std::span<const std::uint8_t> held;     // the chunk the consumer works on
  bool read_into_held = false;            // read wrote into the consumer's chunk
  bool in_read = false;                   // a read is waiting at the gate
  bool gate_open = true;                  // reads may go on
  bool opened = false;
  bool quit = false;  // reads fail from now on (test over)

  template <class Predicate>
  bool wait(Predicate predicate) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, kHang, predicate);
  }
  void set(auto change) {
    std::lock_guard guard(lock);
    change();
    changed.notify_all();
  }
};

// A body served in pieces of varying size at varying pace, out of step with the consumer; or
// held at a gate; or failing.
class ScriptedTransfer final : public BlockingTransfer {
 public:
  ScriptedTransfer(std::shared_ptr<Observed> observed, std::vector<std::uint8_t> body,
                   std::size_t largest_piece, std::chrono::microseconds pause)
      : observed_(std::move(observed)),
        body_(std::move(body)),
        largest_piece_(largest_piece),
        pause_(pause) {}

  std::optional<std::string> open_failure;
  std::optional<std::string> read_failure;  // after the first chunk
  bool gate_in_open = false;

  std::expected<ResponseHead, std::string> open() override {
    if (gate_in_open) pass_gate();
    if (open_failure) return std::unexpected(*open_failure);
    observed_->set([&] { observed_->opened = true; });
    return ResponseHead{200, body_.size()};
  }

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    pass_gate();
    std::this_thread::sleep_for(std::chrono::microseconds(random_() % (pause_.count() + 1)));
    if (std::lock_guard guard(observed_->lock); observed_->quit) {
      return std::unexpected(std::string("test over"));
    }
    if (read_failure && at_ >= kChunk) return std::unexpected(*read_failure);
    const std::size_t piece =
        std::min({buffer.size(), body_.size() - at_, 1 + random_() % largest_piece_});
    std::memcpy(buffer.data(), body_.data() + at_, piece);
    at_ += piece;
    observed_->set([&] {
      observed_->delivered += piece;
      // The buffer is known by the chunk it belongs to: read fills a chunk from its start.
      const std::uint8_t* start = buffer.data();
      for (const std::uint8_t* known : observed_->buffers) {
        if (start >= known && start < known + kChunk) start = known;
      }
      observed_->buffers.insert(start);
      const auto& held = observed_->held;
      if (!held.empty() && buffer.data() < held.data() + held.size() &&
          held.data() < buffer.data() + buffer.size()) {
        observed_->read_into_held = true;
      }
    });
    return piece;
  }

  std::string timeout_description() const override { return "too slow (test)"; }

 private:
  void pass_gate() {
    std::unique_lock guard(observed_->lock);
    observed_->in_read = true;
    observed_->changed.notify_all();
    observed_->changed.wait(guard, [&] { return observed_->gate_open; });
    observed_->in_read = false;
  }

  std::shared_ptr<Observed> observed_;
  std::vector<std::uint8_t> body_;
  std::size_t at_ = 0;
  std::size_t largest_piece_;
  std::chrono::microseconds pause_;
  std::minstd_rand random_{7};
};

std::vector<std::uint8_t> numbered_body(std::size_t size) {
  std::vector<std::uint8_t> body(size);
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return body;
}

TEST(ReadAheadTest, EveryByteOnceInOrderWhileTheNextChunkIsReadAheadInTwoBuffers) {
  // Pieces from 1 byte to more than a chunk, at a pace unrelated to the consumer's.
  const std::vector<std::uint8_t> body = numbered_body(9 * kChunk + 1234);
  auto observed = std::make_shared<Observed>();
  ReadAhead transfer(std::make_unique<ScriptedTransfer>(observed, body, 3 * kChunk, 300us), kChunk,
                     60s, body.size());
  SharedJobStatus status = create_job_status();
  auto head = transfer.open(*status);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->content_length, body.size());
  // Nothing of the body is read before the first chunk is asked for.
  observed->set([&] { EXPECT_EQ(observed->delivered, 0u); });

  std::vector<std::uint8_t> received;
  std::minstd_rand slow_hash(11);
  for (std::size_t chunk_number = 0;; ++chunk_number) {
    auto chunk = transfer.next(*status);
    ASSERT_TRUE(chunk) << chunk.error().description;
    observed->set([&] { observed->held = *chunk; });
    if (chunk->empty()) break;
    // Whole chunks, but for the last.
    if (received.size() + chunk->size() < body.size()) {
      EXPECT_EQ(chunk->size(), kChunk);
    }
    if (chunk_number == 0) {
      // While the consumer still works on the first chunk, the second arrives.
      EXPECT_TRUE(observed->wait([&] { return observed->delivered >= 2 * kChunk; }));
    }
    // The slow hash and write: the consumer's own pace.
    std::this_thread::sleep_for(std::chrono::microseconds(slow_hash() % 2000));
    received.insert(received.end(), chunk->begin(), chunk->end());
    observed->set([&] { observed->held = {}; });
  }
  EXPECT_EQ(received, body);
  // Two chunk buffers, and the one the consumer held was never read into.
  std::lock_guard guard(observed->lock);
  EXPECT_EQ(observed->buffers.size(), 2u);
  EXPECT_FALSE(observed->read_into_held);
  EXPECT_EQ(observed->delivered, body.size());
}

TEST(ReadAheadTest, BodyEndingOnAChunkBoundaryEndsWithAnEmptyChunk) {
  const std::vector<std::uint8_t> body = numbered_body(2 * kChunk);
  auto observed = std::make_shared<Observed>();
  ReadAhead transfer(std::make_unique<ScriptedTransfer>(observed, body, kChunk, 0us), kChunk, 60s,
                     body.size());
  SharedJobStatus status = create_job_status();
  ASSERT_TRUE(transfer.open(*status));
  std::vector<std::size_t> sizes;
  for (;;) {
    auto chunk = transfer.next(*status);
    ASSERT_TRUE(chunk);
    sizes.push_back(chunk->size());
    if (chunk->empty()) break;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kChunk, kChunk, 0}));
  // Asking again after the end stays at the end.
  auto again = transfer.next(*status);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(ReadAheadTest, NothingIsReadAfterTheChunkThatGoesPastTheLimit) {
  // Far more than the caller accepts; the caller keeps the crossing chunk while the thread
  // would otherwise read ahead.
  const std::vector<std::uint8_t> body = numbered_body(8 * kChunk);
  auto observed = std::make_shared<Observed>();
  ReadAhead transfer(std::make_unique<ScriptedTransfer>(observed, body, kChunk, 0us), kChunk, 60s,
                     2 * kChunk + 5);
  SharedJobStatus status = create_job_status();
  ASSERT_TRUE(transfer.open(*status));
  std::size_t total = 0;
  for (;;) {
    auto chunk = transfer.next(*status);
    ASSERT_TRUE(chunk);
    if (chunk->empty()) break;
    total += chunk->size();
  }
  EXPECT_EQ(total, 3 * kChunk);
  std::lock_guard guard(observed->lock);
  EXPECT_EQ(observed->delivered, 3 * kChunk);
}

// A cancel request ends the wait wherever the transfer stands: in the request, or in a read.
TEST(ReadAheadTest, CancelEndsTheWaitForABlockedCall) {
  for (const bool in_open : {true, false}) {
    SCOPED_TRACE(in_open ? "waiting for the head" : "waiting for the body");
    auto observed = std::make_shared<Observed>();
    auto scripted =
        std::make_unique<ScriptedTransfer>(observed, numbered_body(3 * kChunk), kChunk, 0us);
    scripted->gate_in_open = in_open;
    observed->gate_open = false;
    SharedJobStatus status = create_job_status();
    {
      ReadAhead transfer(std::move(scripted), kChunk, 3600s, 3 * kChunk);
      std::thread canceller([&] {
        if (observed->wait([&] { return observed->in_read; })) request_cancel(*status);
      });
      if (in_open) {
        auto head = transfer.open(*status);
        ASSERT_FALSE(head);
        EXPECT_TRUE(head.error().cancelled);
      } else {
        ASSERT_TRUE(transfer.open(*status));
        auto chunk = transfer.next(*status);
        ASSERT_FALSE(chunk);
        EXPECT_TRUE(chunk.error().cancelled);
      }
      canceller.join();
    }
    // The abandoned call returns later; its thread then ends without touching anything else.
    observed->set([&] { observed->gate_open = true; });
  }
}

// The chunk timeout bounds the filling of a whole chunk, not each read: a trickle fails, a slow
// steady body does not.
TEST(ReadAheadTest, ChunkTimeoutBoundsTheWholeChunk) {
  struct Case {
    const char* name;
    std::size_t largest_piece;
    std::chrono::microseconds pause;
    std::chrono::milliseconds timeout;
    bool completes;
  };
  const Case cases[] = {
      // One byte every 10 ms at most: a chunk would take many seconds.
      {"trickle", 1, 10ms, 300ms, false},
      // Small pieces, each chunk filled well within the bound.
      {"slow but steady", 512, 2ms, 60s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> body = numbered_body(3 * kChunk);
    auto observed = std::make_shared<Observed>();
    ReadAhead transfer(std::make_unique<ScriptedTransfer>(observed, body, c.largest_piece, c.pause),
                       kChunk, c.timeout, body.size());
    SharedJobStatus status = create_job_status();
    ASSERT_TRUE(transfer.open(*status));
    std::size_t total = 0;
    std::optional<TransferStop> stop;
    for (;;) {
      auto chunk = transfer.next(*status);
      if (!chunk) {
        stop = chunk.error();
        break;
      }
      if (chunk->empty()) break;
      total += chunk->size();
    }
    if (c.completes) {
      EXPECT_FALSE(stop);
      EXPECT_EQ(total, body.size());
    } else {
      ASSERT_TRUE(stop);
      EXPECT_FALSE(stop->cancelled);
      EXPECT_EQ(stop->description, "too slow (test)");
    }
    // The abandoned trickle stops at its next read.
    observed->set([&] { observed->quit = true; });
  }
}

TEST(ReadAheadTest, FailuresOfTheTransferReachTheCaller) {
  SharedJobStatus status = create_job_status();
  {
    auto observed = std::make_shared<Observed>();
    auto scripted = std::make_unique<ScriptedTransfer>(observed, numbered_body(10), 10, 0us);
    scripted->open_failure = "couldn't connect to the server (error 12029)";
    ReadAhead transfer(std::move(scripted), kChunk, 60s, 10);
    auto head = transfer.open(*status);
    ASSERT_FALSE(head);
    EXPECT_FALSE(head.error().cancelled);
    EXPECT_EQ(head.error().description, "couldn't connect to the server (error 12029)");
  }
  {
    auto observed = std::make_shared<Observed>();
    auto scripted =
        std::make_unique<ScriptedTransfer>(observed, numbered_body(3 * kChunk), kChunk, 0us);
    scripted->read_failure = "the connection to the server was reset (error 10054)";
    ReadAhead transfer(std::move(scripted), kChunk, 60s, 3 * kChunk);
    ASSERT_TRUE(transfer.open(*status));
    auto first = transfer.next(*status);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), kChunk);
    auto second = transfer.next(*status);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().description, "the connection to the server was reset (error 10054)");
  }
}

}  // namespace
}  // namespace quenwick
