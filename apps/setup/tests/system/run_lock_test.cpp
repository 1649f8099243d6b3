#include "system/run_lock.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds short_bound() noexcept {
  return 300ms;
}
// Only a bound for a wait that should end by itself, long before this.
std::chrono::milliseconds hang_bound() noexcept {
  return 5min;
}

UniqueHandle event() {
  return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Another thread that takes the lock, says so, and holds it until told to let go.
class Holder {
 public:
  Holder()
      : thread_([this] {
          std::expected<RunLock, RunLockFailure> lock = acquire_run_lock({}, hang_bound);
          taken_ok_ = lock.has_value();
          SetEvent(taken_.get());
          WaitForSingleObject(let_go_.get(), INFINITE);
        }) {
    WaitForSingleObject(taken_.get(), INFINITE);
  }
  ~Holder() {
    let_go();
    thread_.join();
  }
  bool holds() const { return taken_ok_; }
  void let_go() { SetEvent(let_go_.get()); }

 private:
  UniqueHandle taken_ = event();
  UniqueHandle let_go_ = event();
  std::atomic<bool> taken_ok_ = false;
  std::thread thread_;
};

TEST(RunLockTest, NamedForQuenwickAndTheUser) {
  const std::optional<std::wstring> name = run_lock_name();
  ASSERT_TRUE(name);
  ASSERT_TRUE(name->starts_with(L"Global\\Quenwick.RunLock.S-1-")) << to_utf8(*name);
  // The rest is a SID the system reads back.
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(name->c_str() + std::size(kRunLockNamePrefix) - 1, &sid));
  LocalFree(sid);
}

TEST(RunLockTest, FreeLockIsTakenAtOnceWithoutAskingTheBound) {
  std::chrono::milliseconds (*never)() noexcept = []() noexcept -> std::chrono::milliseconds {
    ADD_FAILURE() << "the bound was asked of a free lock";
    return 0ms;
  };
  int asked = 0;
  std::expected<RunLock, RunLockFailure> lock =
      acquire_run_lock([&] { return ++asked, true; }, never);
  ASSERT_TRUE(lock);
  EXPECT_EQ(asked, 0);
}

TEST(RunLockTest, SecondRunWaitsUpToTheBoundOrGivesWay) {
  Holder holder;
  ASSERT_TRUE(holder.holds());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(acquire_run_lock({}, short_bound).error(), RunLockFailure::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  int asked = 0;
  EXPECT_EQ(acquire_run_lock([&] { return ++asked, false; }, hang_bound).error(),
            RunLockFailure::GaveWay);
  EXPECT_EQ(asked, 1);
}

TEST(RunLockTest, WaitingRunGetsTheLockWhenTheFirstLetsGo) {
  Holder holder;
  ASSERT_TRUE(holder.holds());
  int asked = 0;
  // The holder lets go once the wait has begun.
  std::expected<RunLock, RunLockFailure> lock = acquire_run_lock(
      [&] {
        if (++asked == 1) holder.let_go();
        return true;
      },
      hang_bound);
  ASSERT_TRUE(lock);
  EXPECT_GE(asked, 1);
}

TEST(RunLockTest, LockOfAnEndedOwnerCountsAsTaken) {
  // A thread that ends while it owns the mutex leaves it abandoned, as a killed process does.
  std::thread owner([] {
    std::expected<RunLock, RunLockFailure> lock = acquire_run_lock({}, hang_bound);
    ASSERT_TRUE(lock);
    CloseHandle(lock->release());
  });
  owner.join();
  EXPECT_TRUE(acquire_run_lock({}, short_bound));
}

TEST(RunLockTest, HeldLockIsReleasedForTheNextRun) {
  { ASSERT_TRUE(acquire_run_lock({}, short_bound)); }
  std::thread next([] { EXPECT_TRUE(acquire_run_lock({}, short_bound)); });
  next.join();
}

TEST(RunLockTest, ObjectOfTheNameThatTheUserMayNotUseIsRefused) {
  // Someone else made the name first, open to the system account only.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const UniqueHandle squatter(CreateMutexW(&attributes, FALSE, run_lock_name()->c_str()));
  LocalFree(descriptor);
  ASSERT_TRUE(squatter);

  EXPECT_EQ(acquire_run_lock({}, short_bound).error(), RunLockFailure::Unavailable);
}

}  // namespace
}  // namespace quenwick
