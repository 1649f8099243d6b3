#include "install/file_replacement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "error_text.h"
#include "install_test_support.h"
#include "base/text.h"

namespace quenwick {
namespace {

using test_support::exists;
using test_support::PayloadArchive;
using test_support::read_file;
using test_support::RunningStandin;
using test_support::ScratchFolder;
using test_support::write_archive;
using test_support::write_file;
using testing::ZipMember;

constexpr char kDamagedTemplate[] = "This installer is damaged ({}). Download it again.";

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = testing::sample_bytes(600'000, 7);
    archive_ = write_archive(payload_folder_, L"payload.zip",
                             {{"quenwick.exe", content_, 8},
                              {"empty.exe", "", 8},
                              test_support::damaged_member("damaged.exe", content_),
                              {"unknown-method.exe", "abc", 99}});
    target_ = install_ / L"quenwick.exe";
    new_ = install_ / L"quenwick.new";
    aside_ = install_ / L"quenwick.old";
  }

  InstallOutcome replace(const char* member, const std::wstring& target, bool cancellable = true) {
    return replace_file(archive_.path, archive_.entry(member), to_utf8(target), status_, 700, 950,
                        cancellable ? CancelMode::Honoured : CancelMode::Ignored);
  }

  std::string write_failure(const std::wstring& target, const std::string& error) const {
    return fill_template("Couldn't write {}: {}", {to_utf8(target), error});
  }

  ScratchFolder payload_folder_;
  ScratchFolder install_;
  ScratchFolder elsewhere_;
  PayloadArchive archive_;
  std::string content_;
  std::wstring target_, new_, aside_;
  JobStatus status_;
};

TEST(CopyProgressTest, RisesWithTheBytesWrittenWithinItsRange) {
  const struct {
    std::uint64_t written, size;
    std::uint32_t start, end, progress;
  } cases[] = {
      {0, 600'000, 700, 950, 700},
      {262'144, 600'000, 700, 950, 809},
      {524'288, 600'000, 700, 950, 918},
      {600'000, 600'000, 700, 950, 950},
      {700'000, 600'000, 700, 950, 950},  // a member longer than its record stays in range
      {0, 0, 950, 980, 950},              // an empty member counts as one byte
      {1, 0, 950, 980, 980},
      {1'000'000, 2'000'000, 0, 1000, 500},
      // 64-bit intermediate: 4 GiB - 1 bytes written times a range of 1000.
      {0xFFFF'FFFF, 0xFFFF'FFFF, 0, 1000, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_progress(c.written, c.size, c.start, c.end), c.progress)
        << c.written << " of " << c.size;
  }
}

TEST_F(ReplaceFileTest, PlacesTheMemberWhateverStandsAtTheTarget) {
  const struct {
    const char* name;
    bool target_exists;
    bool leftover_aside;
  } cases[] = {
      {"into an empty folder", false, false},
      {"over an idle installed file", true, false},
      {"over an idle file with a leftover set-aside copy", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status_.set_progress(700);
    if (c.target_exists) {
      ASSERT_TRUE(write_file(target_, "old program"));
    }
    if (c.leftover_aside) {
      ASSERT_TRUE(write_file(aside_, "older program"));
    }
    EXPECT_EQ(replace("quenwick.exe", target_), InstallOutcome::success());
    EXPECT_EQ(read_file(target_), content_);
    EXPECT_FALSE(exists(new_));
    EXPECT_FALSE(exists(aside_));
    EXPECT_EQ(status_.progress(), 950u);
    DeleteFileW(target_.c_str());
  }
}

// A target that another program uses is replaced all the same: Windows refuses to move a file
// over it, but lets it be renamed aside, and the new file takes its name.
TEST_F(ReplaceFileTest, TargetInUseIsSetAsideAndReplaced) {
  enum class User { RunningProgram, HeldWithDeleteSharing };
  const struct {
    const char* name;
    const wchar_t* file;
    User user;
  } cases[] = {
      {"the program running", L"quenwick.exe", User::RunningProgram},
      {"the program held open with delete sharing", L"quenwick.exe", User::HeldWithDeleteSharing},
      {"the uninstaller running", L"quenwick-uninstall.exe", User::RunningProgram},
      {"the uninstaller held open with delete sharing", L"quenwick-uninstall.exe",
       User::HeldWithDeleteSharing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring target = install_ / c.file;
    const std::wstring aside = target.substr(0, target.size() - 3) + L"old";
    const std::wstring fresh = target.substr(0, target.size() - 3) + L"new";
    std::optional<RunningStandin> user;
    if (c.user == User::RunningProgram) {
      user.emplace(target);
    } else {
      ASSERT_TRUE(write_file(target, "installed"));
      // As a virus scanner or an indexer holds a file.
      user.emplace(elsewhere_ / L"holder.exe", L"hold \"" + target + L"\"",
                   elsewhere_ / (std::wstring(c.file) + L".holder.txt"));
      ASSERT_THAT(user->events(), ::testing::ElementsAre("held"));
    }
    ASSERT_FALSE(HasFailure());
    const std::optional<std::string> previous = read_file(target);

    EXPECT_EQ(replace("quenwick.exe", target), InstallOutcome::success());
    EXPECT_EQ(read_file(target), content_);
    EXPECT_FALSE(exists(fresh));
    EXPECT_TRUE(user->running());
    if (c.user == User::RunningProgram) {
      // The running copy lives on as the set-aside file until it ends.
      EXPECT_EQ(read_file(aside), previous);
    } else {
      // Deleted once set aside; Wine shows the name until the last handle has gone.
      EXPECT_TRUE(!exists(aside) || read_file(aside) == previous);
    }
    user.reset();
    DeleteFileW(aside.c_str());
  }
}

// An update that cannot proceed leaves the installed file as it was.
TEST_F(ReplaceFileTest, TargetThatCannotBeReplacedStaysAsItWas) {
  std::optional<RunningStandin> first(std::in_place, target_);
  ASSERT_FALSE(HasFailure());
  const std::optional<std::string> first_bytes = read_file(target_);
  ASSERT_EQ(replace("quenwick.exe", target_), InstallOutcome::success());
  ASSERT_EQ(read_file(aside_), first_bytes);
  const RunningStandin second(target_);
  ASSERT_FALSE(HasFailure());
  const std::optional<std::string> second_bytes = read_file(target_);
  const std::string write_failure_start = fill_template("Couldn't write {}: ", {to_utf8(target_)});

  // The set-aside copy of the first update still runs: the target cannot be renamed onto it.
  InstallOutcome outcome = replace("quenwick.exe", target_);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_THAT(outcome.message(), ::testing::StartsWith(write_failure_start));
  EXPECT_TRUE(test_support::ends_with_os_error(outcome.message(), 5));
  EXPECT_EQ(read_file(target_), second_bytes);
  EXPECT_EQ(read_file(aside_), first_bytes);
  EXPECT_FALSE(exists(new_));

  // A program holds the new file open without delete sharing (a scanner looking at a file just
  // written): it cannot be moved to the target, which has already been renamed aside and is
  // moved back. The new file cannot be deleted then; the next run truncates it.
  first.reset();
  ASSERT_TRUE(DeleteFileW(aside_.c_str()));
  ASSERT_TRUE(write_file(new_, ""));
  const RunningStandin holder(elsewhere_ / L"holder.exe", L"hold-without-delete \"" + new_ + L"\"",
                              elsewhere_ / L"holder.txt");
  ASSERT_THAT(holder.events(), ::testing::ElementsAre("held"));
  outcome = replace("quenwick.exe", target_);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_THAT(outcome.message(), ::testing::StartsWith(write_failure_start));
  EXPECT_TRUE(test_support::ends_with_os_error(outcome.message(), 32));
  EXPECT_EQ(read_file(target_), second_bytes);
  EXPECT_FALSE(exists(aside_));
  EXPECT_TRUE(second.running());
}

TEST_F(ReplaceFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  const struct {
    const char* member;
    std::string message;
    std::uint32_t progress;
  } cases[] = {
      // Every byte is written before the final read finds the CRC-32 wrong.
      {"damaged.exe", fill_template(kDamagedTemplate, {kArchiveDamagedText}), 950},
      {"unknown-method.exe", fill_template(kDamagedTemplate, {kUnknownCompressionText}), 700},
  };
  ASSERT_TRUE(write_file(target_, "installed"));
  ASSERT_TRUE(write_file(aside_, "set aside"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    status_.set_progress(700);
    EXPECT_EQ(replace(c.member, target_), InstallOutcome::failed(c.message));
    EXPECT_EQ(read_file(target_), "installed");
    EXPECT_EQ(read_file(aside_), "set aside");
    EXPECT_FALSE(exists(new_));
    EXPECT_EQ(status_.progress(), c.progress);
  }
}

TEST_F(ReplaceFileTest, TemporaryFileThatCannotBeCreatedNamesTheTarget) {
  const std::wstring target = install_ / L"missing folder\\quenwick.exe";
  const InstallOutcome outcome = replace("quenwick.exe", target);
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_THAT(outcome.message(),
              ::testing::StartsWith(fill_template("Couldn't write {}: ", {to_utf8(target)})));
  EXPECT_TRUE(test_support::ends_with_os_error(outcome.message(), 3));
}

TEST_F(ReplaceFileTest, LeftoverTemporaryFileIsTruncated) {
  ASSERT_TRUE(write_file(new_, std::string(900'000, 'x')));
  EXPECT_EQ(replace("quenwick.exe", target_), InstallOutcome::success());
  EXPECT_EQ(read_file(target_), content_);
}

TEST_F(ReplaceFileTest, CancelRequestStopsOnlyACancellableCopy) {
  ASSERT_TRUE(write_file(target_, "installed"));
  request_cancel(status_);
  status_.set_progress(700);
  EXPECT_EQ(replace("quenwick.exe", target_, true), InstallOutcome::cancelled());
  EXPECT_EQ(read_file(target_), "installed");
  EXPECT_FALSE(exists(new_));
  EXPECT_EQ(status_.progress(), 700u);

  EXPECT_EQ(replace("quenwick.exe", target_, false), InstallOutcome::success());
  EXPECT_EQ(read_file(target_), content_);
}

TEST_F(ReplaceFileTest, EmptyMemberIsPlacedWithoutMovingTheProgress) {
  status_.set_progress(123);
  EXPECT_EQ(replace("empty.exe", target_), InstallOutcome::success());
  EXPECT_EQ(read_file(target_), "");
  EXPECT_EQ(status_.progress(), 123u);
}

}  // namespace
}  // namespace quenwick
