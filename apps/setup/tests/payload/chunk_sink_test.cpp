#include "payload/chunk_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "lib/text.h"
#include "payload/download_rules.h"

namespace quenwick {
namespace {

constexpr std::size_t kChunk = 262'144;

class ChunkSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    auto folder = temp_folder();
    ASSERT_TRUE(folder.has_value());
    auto file = create_temp_file(*folder);
    ASSERT_TRUE(file.has_value()) << file.error();
    file_ = std::move(*file);
  }
  void TearDown() override { discard(file_); }

  std::string file_contents() {
    file_.handle.reset();
    std::ifstream in(to_wide(file_.path).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  PayloadFile file_;
};

std::string digest_of(std::string_view data) {
  auto sha = Sha256::create();
  EXPECT_TRUE(sha.has_value());
  EXPECT_TRUE(sha->update({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}));
  return lower_hex(*sha->finish());
}

// The receiver fills buffers far faster than they are hashed: the ring fills up, and every
// chunk must still arrive whole and in order.
TEST_F(ChunkSinkTest, ChunksArriveInOrderWhenTheReceiverRunsAhead) {
  constexpr std::size_t kChunks = 40;
  const std::uint64_t expected = kChunks * kChunk - 1000;
  std::string sent;
  auto sha = Sha256::create();
  ASSERT_TRUE(sha.has_value());
  JobStatus status;
  {
    ChunkSink sink(*sha, file_, status, expected, kChunk, 4);
    for (std::size_t i = 0; i < kChunks; ++i) {
      const std::span<std::uint8_t> buffer = sink.next_buffer();
      ASSERT_EQ(buffer.size(), kChunk);
      const std::size_t size = i + 1 == kChunks ? kChunk - 1000 : kChunk;
      std::memset(buffer.data(), static_cast<int>('A' + i % 26), size);
      buffer[0] = static_cast<std::uint8_t>(i);
      sent.append(reinterpret_cast<const char*>(buffer.data()), size);
      ASSERT_TRUE(sink.submit(size).has_value());
    }
    ASSERT_TRUE(sink.finish().has_value());
    EXPECT_EQ(status.progress(), 700u);
  }
  EXPECT_EQ(lower_hex(*sha->finish()), digest_of(sent));
  EXPECT_TRUE(file_contents() == sent);
}

TEST_F(ChunkSinkTest, ProgressFollowsTheWrittenBytes) {
  auto sha = Sha256::create();
  ASSERT_TRUE(sha.has_value());
  JobStatus status;
  ChunkSink sink(*sha, file_, status, 24'553'884, kChunk, 8);
  sink.next_buffer();
  ASSERT_TRUE(sink.submit(kChunk).has_value());
  ASSERT_TRUE(sink.finish().has_value());
  EXPECT_EQ(status.progress(), 7u);
  sink.next_buffer();
  ASSERT_TRUE(sink.submit(16'384).has_value());
  ASSERT_TRUE(sink.finish().has_value());
  EXPECT_EQ(status.progress(), 7u);
}

TEST_F(ChunkSinkTest, WriteFailureIsReportedOnceAndStopsTheSink) {
  // A handle that cannot write: every write fails with access denied.
  PayloadFile read_only{UniqueHandle(CreateFileW(to_wide(file_.path).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr)),
                        file_.path};
  ASSERT_TRUE(read_only.handle);
  auto sha = Sha256::create();
  ASSERT_TRUE(sha.has_value());
  JobStatus status;
  ChunkSink sink(*sha, read_only, status, 10 * kChunk, kChunk, 4);
  sink.next_buffer();
  ASSERT_TRUE(sink.submit(kChunk).has_value());  // taken; it fails on the sink's thread
  const auto finished = sink.finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_TRUE(finished.error().ends_with(" (os error 5) at path " + quote_path(file_.path)))
      << finished.error();
  sink.next_buffer();
  EXPECT_EQ(sink.submit(kChunk).error(), finished.error());
  EXPECT_EQ(status.progress(), 0u);
}

}  // namespace
}  // namespace quenwick
