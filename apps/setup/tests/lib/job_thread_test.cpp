#include "lib/job_thread.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/text.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::ScratchFolder;

// Nothing listens on port 1: the download is refused at once.
PayloadDescriptor unreachable_payload() {
  return PayloadDescriptor{*check_payload_url("https://localhost:1/QuenwickPayload-0.4.48.zip"),
                           std::string(64, '0'), kExpectedPayloadSize};
}

// The outcome, taken as the pages take it, once it is there (at most about 60 s).
std::optional<InstallOutcome> wait_for_outcome(JobStatus& status) {
  for (int i = 0; i < 6000; ++i) {
    if (std::optional<InstallOutcome> outcome = take_job_outcome(status)) return outcome;
    Sleep(10);
  }
  return std::nullopt;
}

TEST(JobThreadTest, JobRunsBesideTheCallerAndLeavesItsOutcome) {
  ScratchFolder scratch;
  const std::string folder = to_utf8(scratch / L"Quenwick");

  std::expected<SharedJobStatus, std::string> started =
      start_install_job(unreachable_payload(), InstallRequest{folder, true, true});
  ASSERT_TRUE(started) << started.error();
  const SharedJobStatus status = std::move(*started);

  const std::optional<InstallOutcome> outcome = wait_for_outcome(*status);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->is_failed());
  EXPECT_THAT(outcome->message(), ::testing::StartsWith("Couldn't download Quenwick ("));
  EXPECT_EQ(GetFileAttributesW(to_wide(folder).c_str()), INVALID_FILE_ATTRIBUTES);

  // The thread lets go of its reference when it ends; nobody waits for it.
  for (int i = 0; i < 6000 && status.use_count() > 1; ++i) Sleep(10);
  EXPECT_EQ(status.use_count(), 1);
}

}  // namespace
}  // namespace quenwick
