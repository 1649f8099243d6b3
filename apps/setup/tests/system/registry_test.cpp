/*
 * Checks the registry side of the setup: the values of the uninstall entry, writing and undoing
 * them, the AutoUpdate setting, and finding an installed version by its folder. Tests that touch
 * the registry run on a scratch HKEY_CURRENT_USER, seed it with put_value and look at it with
 * raw_value, which call Windows directly, so a mistake in the code under test cannot cancel itself
 * out. Expected bytes come from sz and dword. The remaining tests compare values or folder strings
 * in memory.
 */
#include "system/registry.h"

#include <windows.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "base/win_handles.h"
#include "error_text.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::is_message_then_code;
using test_support::ScratchUserRegistry;

// A value exactly as the registry holds it.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<std::byte> data;
};

// An absent key, an absent value and a failed read give nullopt alike; so does a value over 8192
// bytes, which the query refuses with ERROR_MORE_DATA.
std::optional<RawValue> raw_value(const std::string& key_path, const std::string& name) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(key_path).c_str(), 0, KEY_READ, key.put()) != 0) {
    return std::nullopt;
  }
  RawValue value;
  value.data.resize(8192);
  DWORD size = static_cast<DWORD>(value.data.size());
  const LSTATUS status = RegQueryValueExW(key.get(), to_wide(name).c_str(), nullptr, &value.type,
                                          reinterpret_cast<BYTE*>(value.data.data()), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  value.data.resize(size);
  return value;
}

// REG_SZ data: UTF-16LE code units and one NUL unit, counted.
std::vector<std::byte> sz(std::wstring_view text) {
  std::vector<std::byte> bytes;
  for (const wchar_t unit : text) {
    // Low byte first: the unit 0xD83D becomes 3D D8, and the text yes comes to 79 00 65 00 73 00
    // 00 00 with its terminator.
    bytes.push_back(static_cast<std::byte>(unit & 0xFF));
    bytes.push_back(static_cast<std::byte>(unit >> 8));
  }
  bytes.insert(bytes.end(), 2, std::byte{0});
  return bytes;
}

// Little-endian, as REG_DWORD is stored: 10742 is 0x29F6 and gives F6 29 00 00.
std::vector<std::byte> dword(std::uint32_t n) {
  return {static_cast<std::byte>(n), static_cast<std::byte>(n >> 8),
          static_cast<std::byte>(n >> 16), static_cast<std::byte>(n >> 24)};
}

// Seeds a value past the code under test. RegCreateKeyExW opens the key or creates it with its
// missing parents, so tests need no preparation; data goes in as given, its size counted in bytes.
// The first failing status is returned, 0 on success.
LSTATUS put_value(const std::string& key_path, const std::wstring& name, DWORD type,
                  const std::vector<std::byte>& data) {
  UniqueKey key;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(key_path).c_str(), 0, nullptr,
                                         0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(key.get(), name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

bool key_exists(const std::string& key_path) {
  UniqueKey key;
  return RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(key_path).c_str(), 0, KEY_READ, key.put()) == 0;
}

struct ExpectedValue {
  const char* name;
  DWORD type;
  std::vector<std::byte> data;
};

// The uninstall entry for D:\Apps\Quenwick with 10742 KiB, in the order it is written.
std::vector<ExpectedValue> expected_entry(const std::wstring& folder, std::uint32_t kib) {
  const std::wstring separator = folder.ends_with(L"\\") ? L"" : L"\\";
  // The quotes keep a folder name with spaces in one argument; the /S added below has to follow
  // outside them to be an argument of its own.
  const std::wstring uninstaller = L"\"" + folder + separator + L"quenwick-uninstall.exe\"";
  // The order matters, as the byte test compares by index. The version is written out here and in
  // the rewriting test, so both must follow when the version the setup registers changes.
  return {
      {"DisplayName", REG_SZ, sz(L"Quenwick")},
      {"DisplayVersion", REG_SZ, sz(L"0.4.48")},
      {"Publisher", REG_SZ, sz(L"Quenwick")},
      {"DisplayIcon", REG_SZ, sz(folder + separator + L"quenwick.exe,0")},
      {"InstallLocation", REG_SZ, sz(folder)},
      {"UninstallString", REG_SZ, sz(uninstaller)},
      {"QuietUninstallString", REG_SZ, sz(uninstaller + L" /S")},
      {"NoModify", REG_DWORD, dword(1)},
      {"NoRepair", REG_DWORD, dword(1)},
      {"EstimatedSize", REG_DWORD, dword(kib)},
  };
}

// The bytes handed to the registry, before Wine can add a missing terminator of its own.
TEST(UninstallEntryValuesTest, TenValuesInOrderWithTheirBytes) {
  const struct {
    std::string folder;
    std::wstring wide_folder;
  } folders[] = {
      {"D:\\Apps\\Quenwick", L"D:\\Apps\\Quenwick"},
      {"D:\\Apps\\Quenwick\\", L"D:\\Apps\\Quenwick\\"},  // no doubled backslash
      {"C:\\Users\\Zo\xC3\xAB\\\xF0\x9F\x98\x80", L"C:\\Users\\Zo\u00EB\\\xD83D\xDE00"},  // units
  };
  for (const auto& f : folders) {
    // Four different bytes in the size show a wrong byte order: 0x01020304 has to come out as 04
    // 03 02 01.
    const std::vector<RegistryValue> values = uninstall_entry_values(f.folder, 0x01020304);
    const std::vector<ExpectedValue> expected = expected_entry(f.wide_folder, 0x01020304);
    ASSERT_EQ(values.size(), expected.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].name, expected[i].name) << f.folder;
      EXPECT_EQ(values[i].type, expected[i].type) << expected[i].name;
      EXPECT_EQ(values[i].data, expected[i].data) << expected[i].name << " for " << f.folder;
    }
  }
}

TEST(UninstallEntryValuesTest, BareDriveGetsNoSeparator) {
  // D: without a backslash means the current folder of that drive, so a separator would turn it
  // into the root, a different place. Indexes 3 and 5 are DisplayIcon and UninstallString.
  const std::vector<RegistryValue> values = uninstall_entry_values("D:", 1);
  EXPECT_EQ(values[3].data, sz(L"D:quenwick.exe,0"));
  EXPECT_EQ(values[5].data, sz(L"\"D:quenwick-uninstall.exe\""));
}

// GoogleTest builds a fixture object per test, so each test gets a scratch registry of its own;
// the aliases of this class only give groups of tests their names.
class UserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  ScratchUserRegistry scratch_;
};

using WriteUninstallEntryTest = UserRegistryTest;

// The uninstall key created or opened, then the entry written into it.
[[nodiscard]] std::expected<void, std::string> write_entry(
    const std::string& folder, std::uint32_t estimated_kib,
    const RegistryValueWriter& write = set_registry_value) {
  std::expected<UninstallKey, std::string> key = create_uninstall_key();
  if (!key) return std::unexpected(key.error());
  return write_uninstall_entry(key->key.get(), folder, estimated_kib, write);
}

TEST_F(WriteUninstallEntryTest, WritesTheTenValues) {
  ASSERT_TRUE(write_entry("D:\\Apps\\Quenwick", 10742).has_value());
  // Values are looked up by name, so this shows what is stored but not the order of writing.
  for (const ExpectedValue& e : expected_entry(L"D:\\Apps\\Quenwick", 10742)) {
    const std::optional<RawValue> stored = raw_value(kUninstallKeyPath, e.name);
    ASSERT_TRUE(stored) << e.name;
    EXPECT_EQ(stored->type, e.type) << e.name;
    EXPECT_EQ(stored->data, e.data) << e.name;
  }
}

TEST_F(WriteUninstallEntryTest, RewritesListedValuesAndKeepsOthers) {
  ASSERT_EQ(put_value(kUninstallKeyPath, L"DisplayVersion", REG_SZ, sz(L"0.3.0")), 0);
  ASSERT_EQ(put_value(kUninstallKeyPath, L"EstimatedSize", REG_DWORD, dword(5)), 0);
  ASSERT_EQ(put_value(kUninstallKeyPath, L"InstallLocation", REG_SZ, sz(L"C:\\Old")), 0);
  // HelpLink is not one of the ten values, so a rewrite that cleared the key first would lose it.
  ASSERT_EQ(put_value(kUninstallKeyPath, L"HelpLink", REG_SZ, sz(L"https://example.test/")), 0);

  ASSERT_TRUE(write_entry("E:\\Quenwick", 7).has_value());

  EXPECT_EQ(raw_value(kUninstallKeyPath, "DisplayVersion")->data, sz(L"0.4.48"));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "EstimatedSize")->data, dword(7));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "InstallLocation")->data, sz(L"E:\\Quenwick"));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "HelpLink")->data, sz(L"https://example.test/"));
}

// A key that cannot be created ends the operation before any value: a volatile parent refuses a
// non-volatile child (1021).
TEST_F(WriteUninstallEntryTest, KeyThatCannotBeCreatedWritesNothing) {
  {
    // The handle closes at the end of this block, but the volatile key stays: it lasts as long as
    // its hive is loaded, not as long as a handle.
    UniqueKey parent;
    ASSERT_EQ(RegCreateKeyExW(
                  HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                  nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, parent.put(), nullptr),
              0);
  }

  const std::expected<void, std::string> result = write_entry("D:\\Apps\\Quenwick", 1);
  ASSERT_FALSE(result.has_value());
  // Error 1021 is 0x3FD; wrapped as an HRESULT it becomes 0x80070000 + 0x3FD.
  EXPECT_TRUE(is_message_then_code(result.error(), "0x800703FD"));
  EXPECT_FALSE(key_exists(kUninstallKeyPath));
}

// No real failure can hit one value in the middle of the entry, so the writer is wrapped: it
// passes a key that refuses the write (real registry errors) for two values.
TEST_F(WriteUninstallEntryTest, FirstFailureIsReportedAndEveryValueAttempted) {
  UniqueKey read_only;
  std::vector<std::string> attempted;
  const RegistryValueWriter writer = [&](HKEY key, std::string_view name, DWORD type,
                                         std::span<const std::byte> data) {
    attempted.emplace_back(name);
    if (name == "Publisher") {
      // KEY_READ lacks the right to set values, so a write through this handle gives error 5. The
      // key can be opened here because write_entry creates it before the first value.
      RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(kUninstallKeyPath).c_str(), 0, KEY_READ,
                    read_only.put());
      return set_registry_value(read_only.get(), name, type, data);  // access denied
    }
    // A second, different failure: a null handle gives error 6, so a result of 0x80070006 would
    // show that a later error had replaced the first.
    if (name == "NoModify") return set_registry_value(nullptr, name, type, data);  // bad handle
    return set_registry_value(key, name, type, data);
  };

  const std::expected<void, std::string> result = write_entry("D:\\Apps\\Quenwick", 10742, writer);
  read_only.reset();

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_message_then_code(result.error(), "0x80070005"));
  // NoRepair and EstimatedSize come after both failures: their presence shows that neither one
  // ended the writing.
  EXPECT_THAT(attempted,
              ::testing::ElementsAre("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                                     "InstallLocation", "UninstallString", "QuietUninstallString",
                                     "NoModify", "NoRepair", "EstimatedSize"));
  for (const ExpectedValue& e : expected_entry(L"D:\\Apps\\Quenwick", 10742)) {
    const bool failed =
        std::string_view(e.name) == "Publisher" || std::string_view(e.name) == "NoModify";
    EXPECT_EQ(raw_value(kUninstallKeyPath, e.name).has_value(), !failed) << e.name;
  }
}

// Whether this run made the key decides whether a failed installation may delete it.
TEST_F(WriteUninstallEntryTest, KeyCreationTellsWhetherTheKeyIsNew) {
  std::expected<UninstallKey, std::string> key = create_uninstall_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->created);
  // Only the handle closes; the key remains, so the second call opens it and created turns false.
  key->key.reset();
  key = create_uninstall_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->created);
}

// Another installation's entry, written over by a run that then fails, is put back as it was:
// its values again, ours gone, values the entry does not write untouched.
TEST_F(WriteUninstallEntryTest, SavedEntryIsPutBack) {
  // Four of the ten values exist beforehand and must return; the other six do not and must be gone
  // after the undo.
  ASSERT_EQ(put_value(kUninstallKeyPath, L"DisplayVersion", REG_SZ, sz(L"0.3.0")), 0);
  ASSERT_EQ(put_value(kUninstallKeyPath, L"InstallLocation", REG_SZ, sz(L"C:\\Old")), 0);
  ASSERT_EQ(put_value(kUninstallKeyPath, L"EstimatedSize", REG_DWORD, dword(5)), 0);
  // Stored as another type than the entry writes: it comes back as it was.
  ASSERT_EQ(put_value(kUninstallKeyPath, L"NoModify", REG_SZ, sz(L"yes")), 0);
  ASSERT_EQ(put_value(kUninstallKeyPath, L"HelpLink", REG_SZ, sz(L"https://example.test/")), 0);
  std::expected<UninstallKey, std::string> key = create_uninstall_key();
  ASSERT_TRUE(key.has_value());
  UndoList undo;
  ASSERT_TRUE(write_uninstall_entry(key->key.get(), "E:\\Quenwick", 7, set_registry_value, &undo)
                  .has_value());
  // Closed before the undo, so the test passes only if the undo steps do not rely on this handle.
  key->key.reset();

  undo.run();

  EXPECT_EQ(raw_value(kUninstallKeyPath, "DisplayVersion")->data, sz(L"0.3.0"));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "InstallLocation")->data, sz(L"C:\\Old"));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "EstimatedSize")->data, dword(5));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "NoModify")->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "NoModify")->data, sz(L"yes"));
  EXPECT_EQ(raw_value(kUninstallKeyPath, "HelpLink")->data, sz(L"https://example.test/"));
  for (const char* name : {"DisplayName", "Publisher", "DisplayIcon", "UninstallString",
                           "QuietUninstallString", "NoRepair"}) {
    EXPECT_FALSE(raw_value(kUninstallKeyPath, name).has_value()) << name;
  }
}

TEST_F(WriteUninstallEntryTest, KeyIsDeletedOnlyWithoutSubkeys) {
  ASSERT_EQ(put_value(kUninstallKeyPath, L"DisplayName", REG_SZ, sz(L"Quenwick")), 0);
  delete_uninstall_key();
  EXPECT_FALSE(key_exists(kUninstallKeyPath));

  // Creating the child also creates the uninstall key again, deleted just above. Finding the child
  // afterwards shows that its parent is there too, since a registry key cannot outlive its parent.
  const std::string child = std::string(kUninstallKeyPath) + "\\Child";
  ASSERT_EQ(put_value(child, L"Other", REG_SZ, sz(L"theirs")), 0);
  delete_uninstall_key();
  EXPECT_TRUE(key_exists(child));
}

using SaveAutoUpdateTest = UserRegistryTest;

TEST_F(SaveAutoUpdateTest, StoresOneOrZero) {
  ASSERT_TRUE(save_auto_update(true).has_value());
  EXPECT_EQ(raw_value(kSettingsKeyPath, "AutoUpdate")->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(raw_value(kSettingsKeyPath, "AutoUpdate")->data, dword(1));
  // Turning the setting off stores a 0 over the 1 and does not delete the value, so off stays
  // distinct from never set.
  ASSERT_TRUE(save_auto_update(false).has_value());
  EXPECT_EQ(raw_value(kSettingsKeyPath, "AutoUpdate")->data, dword(0));
}

// Sets a security descriptor (SDDL) on a key through a handle that keeps full access, so the
// test can restore it afterwards.
void set_key_security(HKEY key, const wchar_t* sddl) {
  Unique<CloseWith<PSECURITY_DESCRIPTOR, &LocalFree>> descriptor;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   descriptor.put(), nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.get()), 0);
}

TEST_F(SaveAutoUpdateTest, DeniedKeyGivesTheWindowsErrorText) {
  UniqueKey settings;
  // Opened before access is denied: rights are checked when a key is opened, so this handle keeps
  // the right to change the DACL and can lift the denial later.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(kSettingsKeyPath).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, settings.put(), nullptr),
            0);
  // The denying entry stands before the allowing one, as entries are taken in order. 0x6 is
  // KEY_SET_VALUE (2) plus KEY_CREATE_SUB_KEY (4); other access, reading included, stays allowed.
  set_key_security(settings.get(), L"D:(D;;0x6;;;WD)(A;;KA;;;WD)");  // no set value, no sub-key

  const std::expected<void, std::string> result = save_auto_update(true);

  // Lifted before the assertions: a failing ASSERT leaves the test at once and would leave the key
  // denied.
  set_key_security(settings.get(), L"D:(A;;KA;;;WD)");
  settings.reset();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_message_then_code(result.error(), "0x80070005"));
  EXPECT_FALSE(raw_value(kSettingsKeyPath, "AutoUpdate"));
}

using ReadUserRegistryStringTest = UserRegistryTest;

TEST_F(ReadUserRegistryStringTest, ReadsStringsAndTreatsEverythingElseAsAbsent) {
  // The two sides of the length limit: 1023 units and their NUL make 1024 units, 2048 bytes, and
  // are read; with one unit more the value counts as absent and is not cut short.
  const std::wstring units_1023(1023, L'x');
  const std::wstring units_1024(1024, L'x');
  // A lone surrogate turns into U+FFFD (EF BF BD) and the text around it is kept, while an empty
  // string counts as absent. An empty name means the key's default value.
  const struct {
    const wchar_t* name;
    DWORD type;
    std::vector<std::byte> data;
    std::optional<std::string> expected;
  } cases[] = {
      {L"Plain", REG_SZ, sz(L"D:\\Apps\\Quenwick"), "D:\\Apps\\Quenwick"},
      {L"NonAscii", REG_SZ, sz(L"C:\\Zo\u00EB\\\xD83D\xDE00"), "C:\\Zo\xC3\xAB\\\xF0\x9F\x98\x80"},
      {L"LoneSurrogate", REG_SZ,
       sz(L"a\xD800"
          L"b"),
       "a\xEF\xBF\xBD"
       "b"},
      {L"Longest", REG_SZ, sz(units_1023), std::string(1023, 'x')},
      {L"TooLong", REG_SZ, sz(units_1024), std::nullopt},
      {L"Empty", REG_SZ, sz(L""), std::nullopt},
      {L"Dword", REG_DWORD, dword(1), std::nullopt},
      {L"", REG_SZ, sz(L"default value"), "default value"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(put_value("Software\\T", c.name, c.type, c.data), 0);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(read_user_registry_string("Software\\T", to_utf8(c.name)), c.expected)
        << to_utf8(c.name);
  }
  EXPECT_EQ(read_user_registry_string("Software\\T", "Missing"), std::nullopt);
  EXPECT_EQ(read_user_registry_string("Software\\Missing", "Plain"), std::nullopt);
}

using InstalledVersionAtTest = UserRegistryTest;

TEST_F(InstalledVersionAtTest, VersionOnlyForTheRecordedFolder) {
  EXPECT_EQ(installed_version_at("D:\\Apps\\Quenwick"), std::nullopt);  // no entry at all

  // Stored with a closing backslash, then asked for in lower case with slashes: the location is
  // compared as a folder, not as text.
  ASSERT_EQ(put_value(kUninstallKeyPath, L"InstallLocation", REG_SZ, sz(L"D:\\Apps\\Quenwick\\")),
            0);
  EXPECT_EQ(installed_version_at("d:/apps/quenwick"), std::nullopt);  // no DisplayVersion

  ASSERT_EQ(put_value(kUninstallKeyPath, L"DisplayVersion", REG_SZ, sz(L"0.4.1")), 0);
  EXPECT_EQ(installed_version_at("d:/apps/quenwick"), "0.4.1");
  EXPECT_EQ(installed_version_at("D:\\Apps\\Quenwick2"), std::nullopt);

  // DisplayVersion is still there, so the nullopt below comes from the empty location, even though
  // same_folder takes two empty strings as equal.
  ASSERT_EQ(put_value(kUninstallKeyPath, L"InstallLocation", REG_SZ, sz(L"")), 0);
  EXPECT_EQ(installed_version_at(""), std::nullopt);  // an empty location is no location
}

TEST(SameFolderTest, Cases) {
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::string here = to_utf8(current);
  // Sigma at the end of ΟΔΟΣ lowers to ς, so the spelling with σ is another folder here; İ lowers
  // to i and U+0307, so a plain i does not match. A path in the verbatim form keeps its prefix and
  // so differs from the same path without it.
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"D:\\Apps\\Quenwick\\", "d:/apps/quenwick", true},
      {"D:\\Apps\\Quenwick", "D:\\APPS\\QUENWICK", true},
      {"D:\\Apps\\Quenwick\\\\//", "D:\\Apps\\Quenwick", true},
      {"D:\\Apps\\Quenwick", "D:\\Apps\\Quenwick2", false},
      {"D:\\Apps\\.\\Quenwick\\..\\Quenwick", "D:\\Apps\\Quenwick", true},
      {"Quenwick", here + "\\Quenwick", true},
      {"D:\\", "D:", true},
      {"", "", true},
      {"", "C:\\", false},
      {"\\\\?\\D:\\Apps\\Quenwick", "D:\\Apps\\Quenwick", false},  // verbatim: not made absolute
      {"\\\\?\\D:\\Apps\\Q\\..", "\\\\?\\d:\\apps\\q\\..", true},
      {"C:\\\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "c:\\\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       true},  // ΟΔΟΣ, οδος
      {"C:\\\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "c:\\\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
       false},                                  // οδοσ
      {"C:\\\xC4\xB0", "c:\\i\xCC\x87", true},  // İ and i + combining dot above
      {"C:\\\xC4\xB0", "c:\\i", false},
      {"C:\\STRASSE",
       "c:\\stra\xC3\x9F"
       "e",
       false},  // lower-casing, not case folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(FolderCompareKeyTest, AbsoluteTrimmedLowerCase) {
  // Slashes become backslashes, the . part and the closing separator go, and capitals are lowered.
  // A drive root loses its backslash too and ends as d:, which serves for comparing but no longer
  // names the root. An empty folder stays empty instead of turning into the current one.
  EXPECT_EQ(folder_compare_key("D:/Apps/./QUENWICK/"), "d:\\apps\\quenwick");
  EXPECT_EQ(folder_compare_key("D:\\"), "d:");
  EXPECT_EQ(folder_compare_key(""), "");
}

}  // namespace
}  // namespace quenwick
