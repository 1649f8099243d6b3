/*
 * Exercises the status object that a job thread and its observer share through a shared pointer.
 * The worker sets progress and stores one outcome; the other side polls progress, may request a
 * cancel and takes the outcome. The tests cover the empty start, the single take, ownership across
 * threads and both sides running at once.
 */
#include "base/job_status.h"

#include <gtest/gtest.h>

#include <thread>

namespace quenwick {
namespace {

TEST(JobStatusTest, StartsEmptyAndOutcomeIsTakenOnce) {
  SharedJobStatus status = create_job_status();
  EXPECT_EQ(status->progress(), 0u);
  EXPECT_FALSE(status->cancel_requested());
  EXPECT_EQ(take_job_outcome(*status), std::nullopt);

  store_job_outcome(*status, InstallOutcome::failed("Couldn't create D:\\Q: denied"));
  EXPECT_EQ(take_job_outcome(*status), InstallOutcome::failed("Couldn't create D:\\Q: denied"));
  EXPECT_EQ(take_job_outcome(*status), std::nullopt);
}

TEST(JobStatusTest, CancelRequestIsSticky) {
  SharedJobStatus status = create_job_status();
  request_cancel(*status);
  request_cancel(*status);
  EXPECT_TRUE(status->cancel_requested());
}

TEST(JobStatusTest, OutcomeOutlivesTheThreadThatStoredIt) {
  SharedJobStatus pages = create_job_status();
  std::weak_ptr<JobStatus> watch = pages;
  {
    SharedJobStatus job = pages;
    std::thread worker([job = std::move(job)]() mutable {
      job->set_progress(1000);
      store_job_outcome(*job, InstallOutcome::success());
      job.reset();  // the job thread lets go before anyone has taken the outcome
    });
    worker.join();
  }
  // The worker gave up its reference and the inner `job` was moved from, so `pages` alone keeps
  // the stored outcome alive.
  EXPECT_EQ(pages.use_count(), 1);
  EXPECT_EQ(pages->progress(), 1000u);
  EXPECT_EQ(take_job_outcome(*pages), InstallOutcome::success());
  pages.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(JobStatusTest, ConcurrentProgressAndPolling) {
  SharedJobStatus status = create_job_status();
  std::thread worker([status] {
    for (std::uint32_t p = 0; p <= 1000; ++p) status->set_progress(p);
    while (!status->cancel_requested()) std::this_thread::yield();
    store_job_outcome(*status, InstallOutcome::cancelled());
  });
  std::uint32_t last = 0;
  while (status->progress() < 1000) {
    const std::uint32_t now = status->progress();
    EXPECT_GE(now, last);  // never moves backwards for a reader
    last = now;
  }
  // The worker stores its outcome only once it sees this request; joining it earlier would wait
  // forever.
  request_cancel(*status);
  std::optional<InstallOutcome> outcome;
  while (!(outcome = take_job_outcome(*status))) std::this_thread::yield();
  worker.join();
  EXPECT_EQ(outcome, InstallOutcome::cancelled());
}

}  // namespace
}  // namespace quenwick
