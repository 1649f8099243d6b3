/*
 * Writes .lnk files with create_shortcut into a scratch folder and loads them again through the
 * shell's IShellLinkW, so the checks cover what the shell reads from the disk. read_shortcut
 * copies a link into a plain struct, whose fields the tests compare with values derived from the
 * target path. COM is started before each test and stopped after it, and read_shortcut works only
 * in between. The last test covers saves that fail, by their error text and by the absence of a
 * file.
 */
#include "system/shortcut.h"

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.h"
#include "base/win_handles.h"
#include "error_text.h"
#include "scratch.h"

namespace quenwick {
namespace {

using Microsoft::WRL::ComPtr;
using test_support::is_message_then_code;
using test_support::ScratchFolder;

// A shortcut file read back through the shell, field by field.
struct Shortcut {
  std::wstring path;
  std::wstring item_path;
  std::wstring working_directory;
  std::wstring description;
  std::wstring icon;
  // The numeric fields start at values no test expects, so a getter that writes nothing shows up
  // as a mismatch.
  int icon_index = -1;
  std::wstring arguments;
  WORD hotkey = 0xFFFF;
  int show_command = -1;
};

// Gives nullopt only if the link object can't be made or the file can't be loaded. Getter results
// aren't checked: a property that can't be read stays empty or keeps its initial value.
std::optional<Shortcut> read_shortcut(const std::wstring& file) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> persist;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(link.GetAddressOf()))) ||
      FAILED(link.As(&persist)) || FAILED(persist->Load(file.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  Shortcut s;
  wchar_t text[MAX_PATH * 2] = {};
  link->GetPath(text, MAX_PATH * 2, nullptr, 0);
  s.path = text;
  // The shell allocates the ID list and the caller frees it. A link without one can still report
  // success with a null list, hence the second check below.
  Unique<CloseWith<PIDLIST_ABSOLUTE, &CoTaskMemFree>> items;
  if (SUCCEEDED(link->GetIDList(items.put())) && items) {
    wchar_t from_items[MAX_PATH * 2] = {};
    SHGetPathFromIDListW(items.get(), from_items);
    s.item_path = from_items;
  }
  // The buffer is shared, so it is emptied before each getter; otherwise a failed call would pass
  // off the previous property's text as its own.
  text[0] = 0;
  link->GetWorkingDirectory(text, MAX_PATH * 2);
  s.working_directory = text;
  text[0] = 0;
  link->GetDescription(text, MAX_PATH * 2);
  s.description = text;
  text[0] = 0;
  link->GetIconLocation(text, MAX_PATH * 2, &s.icon_index);
  s.icon = text;
  text[0] = 0;
  link->GetArguments(text, MAX_PATH * 2);
  s.arguments = text;
  link->GetHotkey(&s.hotkey);
  link->GetShowCmd(&s.show_command);
  return s;
}

class CreateShortcutTest : public ::testing::Test {
 protected:
  // S_OK exactly: S_FALSE would mean that COM was already running on this thread.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  ScratchFolder folder_;
};

TEST_F(CreateShortcutTest, SetsTheFourPropertiesAndNothingElse) {
  const std::wstring file = folder_ / L"Quenwick.lnk";
  ASSERT_TRUE(create_shortcut(to_utf8(file), "D:\\Apps\\Quenwick\\quenwick.exe").has_value());

  const std::optional<Shortcut> s = read_shortcut(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, L"D:\\Apps\\Quenwick\\quenwick.exe");
  EXPECT_EQ(s->working_directory, L"D:\\Apps\\Quenwick");
  EXPECT_EQ(s->description, L"Quenwick: a native Discord client");
  EXPECT_EQ(s->icon, L"D:\\Apps\\Quenwick\\quenwick.exe");
  EXPECT_EQ(s->icon_index, 0);
  EXPECT_EQ(s->arguments, L"");
  EXPECT_EQ(s->hotkey, 0);
  EXPECT_EQ(s->show_command, SW_SHOWNORMAL);
}

// Non-ASCII paths, including a character outside the BMP. The target exists, as it does when the
// setup writes its shortcuts.
TEST_F(CreateShortcutTest, ReplacesAnExistingShortcut) {
  // The last two units are a surrogate pair for U+1F600, four bytes in UTF-8, so the conversion
  // has to join them.
  const std::wstring file = folder_ / L"Quenwick \u00F6\xD83D\xDE00.lnk";
  ASSERT_TRUE(create_shortcut(to_utf8(file), "D:\\Old\\quenwick.exe").has_value());
  const std::wstring app_folder = folder_ / L"Zo\u00EB \u03A9 \xD83D\xDE00";
  const std::wstring target = app_folder + L"\\quenwick.exe";
  ASSERT_TRUE(CreateDirectoryW(app_folder.c_str(), nullptr));
  // The temporary handle closes within this statement, so the unshared file is no longer open when
  // the shortcut is made.
  ASSERT_TRUE(UniqueHandle(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)));
  ASSERT_TRUE(create_shortcut(to_utf8(file), to_utf8(target)).has_value());

  const std::optional<Shortcut> s = read_shortcut(file);
  ASSERT_TRUE(s);
  // The target as the shell resolves it (its item ID list). Wine's GetPath hands back the
  // link's ANSI copy of the path, with "?" for what the code page lacks.
  EXPECT_EQ(to_utf8(s->item_path), to_utf8(target));
  EXPECT_EQ(to_utf8(s->working_directory), to_utf8(app_folder));
  EXPECT_EQ(to_utf8(s->icon), to_utf8(target));
}

TEST_F(CreateShortcutTest, TargetWithoutFolderGetsNoWorkingDirectory) {
  const std::wstring file = folder_ / L"Quenwick.lnk";
  ASSERT_TRUE(create_shortcut(to_utf8(file), "quenwick.exe").has_value());
  const std::optional<Shortcut> s = read_shortcut(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->working_directory, L"");
}

TEST_F(CreateShortcutTest, SaveFailureIsTheWindowsErrorText) {
  // A folder that does not exist, and one in which nothing can be created (made immutable on
  // the Linux side by the test's fixture).
  const char* immutable = std::getenv("QUENWICK_IMMUTABLE_DIR");
  ASSERT_NE(immutable, nullptr);
  // Each code is 0x80070000 plus a Win32 error: 3 is path not found, 5 is access denied.
  const struct {
    std::wstring file;
    const char* code;
  } cases[] = {
      {folder_ / L"Missing\\Quenwick.lnk", "0x80070003"},
      {to_wide(immutable) + L"\\Quenwick.lnk", "0x80070005"},
  };
  for (const auto& c : cases) {
    const std::expected<Undo, std::string> result =
        create_shortcut(to_utf8(c.file), "D:\\Apps\\Quenwick\\quenwick.exe");
    ASSERT_FALSE(result.has_value()) << to_utf8(c.file);
    EXPECT_TRUE(is_message_then_code(result.error(), c.code)) << to_utf8(c.file);
    EXPECT_EQ(GetFileAttributesW(c.file.c_str()), INVALID_FILE_ATTRIBUTES) << to_utf8(c.file);
  }
}

}  // namespace
}  // namespace quenwick
