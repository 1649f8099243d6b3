/*
 * Pins down the uninstaller's text and byte formats with GoogleTest: its arguments, the command
 * line for its temporary copy, the exit code passed as bytes, path clean-up, the copy's file name
 * and the wording of its pages. Most tests walk a local table and print the failing input, so a
 * new case is usually one more row. The formats are also checked against each other: a command
 * line that is built goes through the splitter and the parser, and an encoded exit code goes
 * through its decoder. The tests share no fixture, just a helper that builds the expected command.
 */
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/product.h"
#include "base/text.h"

namespace quenwick {
namespace {

using Arguments = std::vector<std::wstring>;

// Builds the expected parse result. Options left out stay nullopt, which differs from a given
// zero: command(true, "C:\\Q", 0) expects a first stage that is present and equal to 0.
UninstallCommand command(bool silent, std::optional<std::string> folder = std::nullopt,
                         std::optional<std::uint64_t> first_stage = std::nullopt,
                         std::optional<std::uint64_t> verdict = std::nullopt) {
  UninstallCommand result;
  result.silent = silent;
  result.folder = std::move(folder);
  result.first_stage = first_stage;
  result.verdict = verdict;
  return result;
}

// Switch and option names match in either case, options may come in any order, and no arguments at
// all is a valid, non-silent command.
TEST(UninstallArguments, AcceptsTheRegisteredCommandsAndTheCopysOwn) {
  struct Case {
    Arguments arguments;
    UninstallCommand command;
  };
  const Case cases[] = {
      {{}, command(false)},
      {{L"/S"}, command(true)},
      {{L"/s"}, command(true)},
      {{L"--folder", L"C:\\Apps\\Quenwick"}, command(false, "C:\\Apps\\Quenwick")},
      {{L"--folder", L"C:\\Q", L"--after", L"1234", L"/S"}, command(true, "C:\\Q", 1234)},
      {{L"/S", L"--after", L"0", L"--FOLDER", L"C:\\Q"}, command(true, "C:\\Q", 0)},
      {{L"--verdict", L"88", L"--folder", L"C:\\Q", L"--after", L"7"},
       command(false, "C:\\Q", 7, 88)},
  };
  for (const Case& c : cases) {
    const std::optional<UninstallCommand> read = read_uninstall_arguments(c.arguments);
    // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(read) << testing::PrintToString(c.arguments);
    EXPECT_EQ(*read, c.command) << testing::PrintToString(c.arguments);
  }
}

TEST(UninstallArguments, RefusesAnythingElse) {
  // One bad argument refuses the whole line; nothing is half accepted. Numbers must be plain
  // decimal to the last character, and 184467440737095516160 is ten times 2^64, so it must be
  // refused rather than wrapped.
  const Arguments cases[] = {
      {L"/S", L"/S"},
      {L"/quiet"},
      {L"C:\\Apps\\Quenwick"},
      {L"--folder"},
      {L"--folder", L""},
      {L"--folder", L"C:\\A", L"--folder", L"C:\\B"},
      {L"--after", L"12"},  // a first stage to wait for, but no folder
      {L"--folder", L"C:\\A", L"--after"},
      {L"--folder", L"C:\\A", L"--after", L"12x"},
      {L"--folder", L"C:\\A", L"--after", L"-1"},
      {L"--folder", L"C:\\A", L"--after", L"184467440737095516160"},
      {L"--folder", L"C:\\A", L"--after", L"1", L"--after", L"2"},
      {L"--verdict", L"12"},  // a verdict to hand over, but no folder
      {L"/S", L"--verdict", L"12"},
      {L"--folder", L"C:\\A", L"--verdict"},
      {L"--folder", L"C:\\A", L"--verdict", L"0x10"},
      {L"--folder", L"C:\\A", L"--verdict", L"1", L"--verdict", L"1"},
  };
  for (const Arguments& arguments : cases) {
    EXPECT_FALSE(read_uninstall_arguments(arguments)) << testing::PrintToString(arguments);
  }
}

TEST(CopyCommandLine, EveryFolderComesBackUnchangedThroughTheSystemsSplitting) {
  // Spaces, quotes and option-like text must stay inside one argument. Under the usual Windows
  // rules, backslashes are doubled only before a quote: the two in front of the quote in the
  // odd\\"name folder become four, plus a fifth to escape the quote itself.
  const std::wstring folders[] = {
      L"C:\\Apps\\Quenwick",
      L"C:\\Apps\\Quenwick\\",  // a trailing backslash must not swallow the closing quote
      L"C:\\My Apps\\\tQuenwick\\\\", L"D:\\",
      L"\\\\server\\share\\Quenwick", L"C:\\odd\"name\\",
      L"C:\\odd\\\\\"name",           L"C:\\Quenwick --after 1 /S",
  };
  for (const std::wstring& folder : folders) {
    for (const bool silent : {false, true}) {
      const std::wstring line = copy_command_line(
          L"C:\\Users\\me\\Temp\\quenwick-uninstall-Ab3.exe", folder, 4711, 816, silent);
      // The parser refuses a bare path, so this passes only if the splitter leaves out the
      // program's own path at the front.
      const std::optional<UninstallCommand> read =
          read_uninstall_arguments(split_command_line(line));
      ASSERT_TRUE(read) << testing::PrintToString(line);
      // The folder goes in as wide text and comes back as UTF-8, hence the conversion. 4711 and
      // 816 differ so that swapping the first stage and the verdict would show.
      EXPECT_EQ(*read, command(silent, to_utf8(folder), 4711, 816)) << testing::PrintToString(line);
    }
  }
}

TEST(Verdict, OnlyTheRunsExitCodesComeThrough) {
  for (const int code : {0, 1, 1602}) {
    const std::array<unsigned char, kVerdictSize> bytes = verdict_bytes(code);
    EXPECT_EQ(read_verdict(bytes), code);
  }
  // The round trip above would pass with any byte order, so this fixes it as low byte first: 1602
  // is 0x0642, giving 0x42, 0x06. Comparing with a four-byte array also ties kVerdictSize to 4.
  EXPECT_EQ(verdict_bytes(1602), (std::array<unsigned char, 4>{0x42, 0x06, 0, 0}));

  // Vectors let the length vary. The five zeros begin with a valid verdict, so the length must
  // match exactly, and all four bytes count towards the value.
  const std::vector<unsigned char> not_verdicts[] = {
      {},
      {0},                       // cut short
      {1, 0, 0},                 // cut short
      {0, 0, 0, 0, 0},           // too long
      {2, 0, 0, 0},              // a bad command line is never a removal's result
      {0x42, 0x06, 0, 1},        // 1602 with a high byte
      {0xFF, 0xFF, 0xFF, 0xFF},  // -1
      {0x03, 0x01, 0x00, 0x00},  // STILL_ACTIVE is 259
  };
  for (const std::vector<unsigned char>& bytes : not_verdicts) {
    EXPECT_EQ(read_verdict(bytes), std::nullopt) << testing::PrintToString(bytes);
  }
}

// A drive counts only as one letter and a colon, followed by a backslash or the end, so C:Q keeps
// its prefix. For UNC, in either case, the prefix and the word give way to two backslashes.
TEST(DevicePrefix, DriveAndUncPathsLoseItOthersStayAsTheyAre) {
  const struct {
    const char* path;
    const char* plain;
  } cases[] = {
      {"\\\\?\\C:\\Q", "C:\\Q"},
      {"\\\\.\\c:\\Apps\\Quenwick\\", "c:\\Apps\\Quenwick\\"},
      {"\\\\?\\D:", "D:"},
      {"\\\\?\\C:\\Q\\quenwick.exe", "C:\\Q\\quenwick.exe"},
      {"\\\\?\\UNC\\server\\share\\Q", "\\\\server\\share\\Q"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      // Unchanged: no prefix, or one before something that is neither a drive nor UNC.
      {"C:\\Q", "C:\\Q"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\Q",
       "\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\Q"},
      {"\\\\?\\CC:\\Q", "\\\\?\\CC:\\Q"},
      {"\\\\?\\C:Q", "\\\\?\\C:Q"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"\\\\?\\", "\\\\?\\"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_device_prefix(c.path), c.plain) << c.path;
  }
}

TEST(CopyName, IsOneTheSetupCleansUpAndNeverLeavesTheTemporaryFolder) {
  const std::optional<std::string> name = uninstaller_copy_name("aZ09xY12");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "quenwick-uninstall-aZ09xY12.exe");
  // The function that makes names and the one that recognises them must agree, or a copy would not
  // be known as one.
  EXPECT_TRUE(is_uninstaller_copy_name(*name));
  // A separator or dots could lead out of the folder the name is joined to. The \xC3\xA9 entry is
  // one accented letter in UTF-8, so letters beyond ASCII are refused too.
  for (const char* random : {"", "..\\x", "a/b", "a.b", "a b", "\xC3\xA9", "x:y"}) {
    EXPECT_FALSE(uninstaller_copy_name(random)) << random;
  }
}

TEST(UninstallPages, ConfirmPageSaysWhatGoesAndWhatStays) {
  const PageSpec page = confirm_uninstall_page("C:\\Apps\\Quenwick", false);
  EXPECT_EQ(page.title, "Quenwick Uninstall");
  EXPECT_EQ(page.icon, PageIcon::AppIcon);
  EXPECT_EQ(page.main_instruction, "Uninstall Quenwick");
  EXPECT_EQ(page.content,
            "Quenwick is removed from your Windows account, with its shortcuts and settings. "
            "Other files in its folder are kept.\n\nFolder: C:\\Apps\\Quenwick");
  // Button numbers are compared along with their labels and order, so renumbering one fails here.
  EXPECT_EQ(page.buttons, (std::vector<PageButton>{{100, "Uninstall"}, {2, "Cancel"}}));
  EXPECT_FALSE(page.verification_text);

  // An open program adds one paragraph at the end and leaves the rest of the content as it was.
  EXPECT_EQ(confirm_uninstall_page("C:\\Apps\\Quenwick", true).content,
            page.content + "\n\nQuenwick is open: it is closed first.");
}

TEST(UninstallPages, ResultPagesSayWhatIsLeft) {
  RemovalReport done;
  // A default report has nothing left and no kept folder, so the folder passed in is not
  // mentioned.
  EXPECT_EQ(uninstalled_page(done, "C:\\Q").content,
            "Quenwick was removed from your Windows account.");
  done.folder_kept = true;
  const PageSpec kept = uninstalled_page(done, "C:\\Q");
  EXPECT_EQ(kept.main_instruction, "Quenwick is uninstalled");
  EXPECT_EQ(kept.content,
            "Quenwick was removed from your Windows account.\n\nYour own files in C:\\Q were "
            "kept.");
  EXPECT_EQ(kept.buttons, (std::vector<PageButton>{{102, "Close"}}));

  RemovalReport left{{"C:\\Q\\quenwick-uninstall.exe", "C:\\Users\\me\\Desktop\\Quenwick.lnk"}};
  const PageSpec incomplete = incomplete_page(left);
  EXPECT_EQ(incomplete.title, "Quenwick Uninstall");
  EXPECT_EQ(incomplete.icon, PageIcon::ErrorIcon);
  EXPECT_EQ(incomplete.main_instruction, "Quenwick wasn't removed completely");
  // Paths are listed one per line in the report's order, with no closing advice here.
  EXPECT_EQ(incomplete.content,
            "These are left:\nC:\\Q\\quenwick-uninstall.exe\nC:\\Users\\me\\Desktop\\Quenwick.lnk");
  EXPECT_EQ(incomplete.buttons, (std::vector<PageButton>{{103, "Close"}}));

  // With the second member true, the list is followed by a paragraph telling the user how to try
  // again.
  const RemovalReport program_left{{"C:\\Q\\quenwick.old"}, true};
  EXPECT_EQ(incomplete_page(program_left).content,
            "These are left:\nC:\\Q\\quenwick.old\n\nThe rest of Quenwick was kept. Close "
            "Quenwick and uninstall it again from Installed apps.");
}

}  // namespace
}  // namespace quenwick
