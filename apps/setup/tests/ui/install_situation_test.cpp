/*
 * Pins down how a version text is split into numbers, how two versions compare, and which kind of
 * installation follows for this setup, version 0.4.48. Many of the same odd texts appear in all
 * three tables, so a changed parsing rule shows up both on its own and in the decision that rests
 * on it. The last test covers what the services are asked, and in which order.
 */
#include "ui/install_situation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_dialog.h"

namespace quenwick {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Numbers = std::vector<std::uint64_t>;

// The largest value of 64 bits; a piece one higher no longer fits.
constexpr std::uint64_t kMax = 18446744073709551615u;

// The text is split at its dots, so it gives one number more than it has dots. Each piece loses
// its outer white space and may have one plus sign; the rest must be ASCII digits that fit in 64
// bits. A piece that breaks a rule counts as 0 as a whole and leaves its neighbours alone:
// 0.4.48-beta gives 0, 4, 0, and 1.18446744073709551616.2 gives 1, 0, 2.
TEST(ParseVersionTest, OneNumberPerPieceWithUnreadablePiecesAsZero) {
  const struct {
    const char* text;
    Numbers numbers;
  } cases[] = {
      {"0.4.48", {0, 4, 48}},
      {"0.4.048", {0, 4, 48}},
      {"0.4.48.0", {0, 4, 48, 0}},
      {"", {0}},
      {"7", {7}},
      {"0..48", {0, 0, 48}},
      {"0.4.48.", {0, 4, 48, 0}},
      {".", {0, 0}},
      {"0.4.48-beta", {0, 4, 0}},
      {"V0.5.0", {0, 5, 0}},
      {"+1.0", {1, 0}},
      {"-1.0", {0, 0}},
      {"+", {0}},
      {"++1", {0}},
      {"+-1", {0}},
      {"1 2", {0}},  // an inner blank
      {"+ 1", {0}},  // a blank between the sign and the digits
      {" 0 .\t4\r\n. 48 ", {0, 4, 48}},
      // U+00A0, U+3000, U+2003, U+0085 and U+205F are white space; U+200B and U+FEFF are not.
      {"\xC2\xA0"
       "1\xE3\x80\x80.\xE2\x80\x83"
       "2\xC2\x85.\xE2\x81\x9F"
       "3",
       {1, 2, 3}},
      {"\xE2\x80\x8B"
       "1",
       {0}},
      {"\xEF\xBB\xBF"
       "1",
       {0}},
      {"\xD9\xA1", {0}},      // ARABIC-INDIC DIGIT ONE
      {"\xEF\xBC\x91", {0}},  // FULLWIDTH DIGIT ONE
      {"18446744073709551615", {kMax}},
      {"+0018446744073709551615", {kMax}},
      {"18446744073709551616", {0}},
      {"99999999999999999999", {0}},
      {"1.18446744073709551616.2", {1, 0, 2}},
      {"\xFF.\xC2", {0, 0}},  // ill-formed UTF-8 still reads
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.numbers) << c.text;
}

// The shorter list is filled up with zeros, so 0.4.48 equals 0.4.48.0. Unreadable pieces count as
// 0 here too: V1.0 becomes 0, 0 and is older than 0.4.48, while V0.5.0 becomes 0, 5, 0 and is
// newer.
TEST(IsOlderVersionTest, NumericComparisonWithZeroPadding) {
  const struct {
    const char* a;
    const char* b;
    bool a_older;
    bool b_older;
  } cases[] = {
      {"0.4.48", "0.4.48", false, false},
      {"0.4.48", "0.4.48.0", false, false},
      {"0.4.48", "0.4.048", false, false},
      {"0.4.48", " 0.4.48 ", false, false},
      {"0.4.48", "0.4.48.", false, false},
      {"0.4.9", "0.4.48", true, false},  // numbers, not text
      {"0.4.48", "0.10", true, false},
      {"0.4.48", "0.4.48.1", true, false},
      {"0.4.48-beta", "0.4.48", true, false},
      {"V1.0", "0.4.48", true, false},
      {"0.4.48", "V0.5.0", true, false},
      {"0..48", "0.4.48", true, false},
      {"", "0", false, false},
      {"18446744073709551614", "18446744073709551615", true, false},
      {"18446744073709551616", "0.0.1", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_older_version(c.a, c.b), c.a_older) << c.a << " < " << c.b;
    // The pair is also asked the other way round; false both ways is how equal versions show.
    EXPECT_EQ(is_older_version(c.b, c.a), c.b_older) << c.b << " < " << c.a;
  }
}

// Numbers decide, not text: 0.10 is newer because 10 exceeds 4, and 0.4.9 is older because 9 is
// below 48. A recorded text that cannot be read counts as zeros, and so as an older version.
TEST(ClassifyInstallTest, RecordedVersionAgainstThisSetup) {
  const struct {
    const char* recorded;
    InstallKind kind;
  } cases[] = {
      {"0.4.48", InstallKind::ReinstallSameVersion},
      {"0.4.48.0", InstallKind::ReinstallSameVersion},
      {"0.4.048", InstallKind::ReinstallSameVersion},
      {"0.4.48.", InstallKind::ReinstallSameVersion},
      {"\xC2\xA0"
       "0.4.48\xE3\x80\x80",
       InstallKind::ReinstallSameVersion},
      {"0.4.48.1", InstallKind::ReplaceNewerVersion},
      {"0.4.9", InstallKind::UpdateOlderVersion},
      {"0.10", InstallKind::ReplaceNewerVersion},
      {"0.4.48-beta", InstallKind::UpdateOlderVersion},
      {"V0.5.0", InstallKind::ReplaceNewerVersion},
      {"V1.0", InstallKind::UpdateOlderVersion},
      {"+1.0", InstallKind::ReplaceNewerVersion},
      {"-1.0", InstallKind::UpdateOlderVersion},
      {"0..48", InstallKind::UpdateOlderVersion},
      {" 0.5 ", InstallKind::ReplaceNewerVersion},
      {"18446744073709551616", InstallKind::UpdateOlderVersion},
      {"18446744073709551615", InstallKind::ReplaceNewerVersion},
  };
  for (const auto& c : cases) {
    // A new fake for each row, so no answer carries over from the row before.
    test_support::FakeServices queries;
    queries.version = c.recorded;
    const InstallSituation situation = classify_install("D:\\Apps\\Quenwick", true, queries);
    EXPECT_EQ(situation.kind, c.kind) << c.recorded;
    // The version the page shows is the recorded text as it was read.
    const bool shows_version =
        c.kind == InstallKind::UpdateOlderVersion || c.kind == InstallKind::ReplaceNewerVersion;
    // The text is kept unparsed and untrimmed for display. For the same version it is left out,
    // although one was recorded.
    EXPECT_EQ(situation.installed_version,
              shows_version ? std::optional<std::string>(c.recorded) : std::nullopt)
        << c.recorded;
  }
}

TEST(ClassifyInstallTest, AsksTheRunningCheckFirstAndNothingWithoutAnInstallation) {
  test_support::FakeServices queries;
  // Both answers are set although the first call must not use them: a stray question would show in
  // the result or in the log.
  queries.running = true;
  queries.version = "0.4.2";

  EXPECT_EQ(classify_install("D:\\New", false, queries),
            (InstallSituation{InstallKind::FreshInstall, std::nullopt, false}));
  EXPECT_THAT(queries.log, IsEmpty());

  EXPECT_EQ(classify_install("D:\\Old", true, queries),
            (InstallSituation{InstallKind::UpdateOlderVersion, "0.4.2", true}));
  EXPECT_THAT(queries.log, ElementsAre("running D:\\Old", "version D:\\Old"));

  queries.running = false;
  queries.version.reset();
  // An installation without a recorded version has its own kind, apart from one whose version
  // cannot be read.
  EXPECT_EQ(classify_install("D:\\Old", true, queries),
            (InstallSituation{InstallKind::UpdateNoRecordedVersion, std::nullopt, false}));
}

}  // namespace
}  // namespace quenwick
