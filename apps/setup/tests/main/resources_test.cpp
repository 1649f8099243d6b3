// Loads the built quenwick-setup.exe as a data file and reads its resources back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/text.h"

namespace {

std::wstring setup_exe() {
  const char* path = std::getenv("QUENWICK_SETUP_EXE");
  return path ? quenwick::to_wide(path) : std::wstring();
}

#pragma pack(push, 2)
struct GroupIconDirectory {
  WORD reserved, type, count;
};
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(setup_exe().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << quenwick::to_utf8(setup_exe());
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, VersionStrings) {
  const std::wstring path = setup_exe();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  const std::pair<const wchar_t*, const wchar_t*> expected[] = {
      {L"CompanyName", L"Quenwick"},  {L"FileDescription", L"Quenwick Setup"},
      {L"FileVersion", L"0.4.48"},    {L"ProductName", L"Quenwick"},
      {L"ProductVersion", L"0.4.48"},
  };
  for (const auto& [name, value] : expected) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    wchar_t* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
        << quenwick::to_utf8(name);
    EXPECT_EQ(std::wstring(text), value);
  }
}

TEST_F(ResourcesTest, IconGroupHoldsFourteen32BitImages) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), sizeof(GroupIconDirectory));
  const auto* directory = reinterpret_cast<const GroupIconDirectory*>(group.data());
  ASSERT_EQ(directory->count, 14);
  ASSERT_EQ(group.size(), sizeof(GroupIconDirectory) + 14 * sizeof(GroupIconEntry));
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(directory + 1);

  const int sizes[] = {16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 96, 128, 256};
  for (int i = 0; i < 14; ++i) {
    const int width = entries[i].width == 0 ? 256 : entries[i].width;
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(entries[i].height, entries[i].width);
    EXPECT_EQ(entries[i].bit_count, 32);
    EXPECT_EQ(resource(RT_ICON, MAKEINTRESOURCEW(entries[i].id)).size(), entries[i].bytes);
  }
  EXPECT_NE(LoadIconW(module_, MAKEINTRESOURCEW(1)), nullptr);
}

TEST_F(ResourcesTest, Manifest) {
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  const char* required[] = {
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "publicKeyToken=\"6595b64144ccf1df\"",
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
      ">PerMonitorV2</dpiAwareness>",
  };
  for (const char* piece : required) EXPECT_NE(manifest.find(piece), std::string::npos) << piece;
  // Exactly one manifest: a second one (a toolchain default) would be ignored or conflict.
  int manifests = 0;
  EnumResourceNamesW(
      module_, RT_MANIFEST,
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
}

}  // namespace
