// Loads the built quenwick-setup.exe as a data file and reads its resources back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/win_handles.h"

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
    module_owner_.reset(LoadLibraryExW(setup_exe().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    module_ = module_owner_.get();
    ASSERT_NE(module_, nullptr) << "cannot load " << quenwick::to_utf8(setup_exe());
  }
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(module_, found));
  }
  quenwick::UniqueModule module_owner_;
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

// Images from 48 pixels up are PNG (8-bit RGBA), the smaller ones 32-bit DIBs; each one is read
// back by the system into an icon of its size.
TEST_F(ResourcesTest, IconImagesArePngFrom48PixelsAndDecode) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_EQ(group.size(), sizeof(GroupIconDirectory) + 14 * sizeof(GroupIconEntry));
  const auto* entries =
      reinterpret_cast<const GroupIconEntry*>(group.data() + sizeof(GroupIconDirectory));
  const auto big_endian = [](const std::string& bytes, std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
  };
  for (int i = 0; i < 14; ++i) {
    const int size = entries[i].width == 0 ? 256 : entries[i].width;
    std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entries[i].id));
    ASSERT_GE(image.size(), 40u) << size;
    if (size >= 48) {
      // Signature, then the IHDR chunk: width, height, bit depth 8, colour type 6 (RGBA).
      ASSERT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << size;
      EXPECT_EQ(image.substr(12, 4), "IHDR") << size;
      EXPECT_EQ(big_endian(image, 16), static_cast<unsigned>(size));
      EXPECT_EQ(big_endian(image, 20), static_cast<unsigned>(size));
      EXPECT_EQ(image[24], 8) << size;
      EXPECT_EQ(image[25], 6) << size;
      EXPECT_EQ(image.substr(image.size() - 8, 4), "IEND") << size;
    } else {
      BITMAPINFOHEADER header;
      std::memcpy(&header, image.data(), sizeof header);
      EXPECT_EQ(header.biSize, sizeof header) << size;
      EXPECT_EQ(header.biWidth, size);
      EXPECT_EQ(header.biHeight, 2 * size);
      EXPECT_EQ(header.biBitCount, 32) << size;
      EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB)) << size;
    }

    HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, size,
                                          size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << "the system cannot read the " << size << " px image";
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info)) << size;
    BITMAP colour{};
    EXPECT_NE(GetObjectW(info.hbmColor, sizeof colour, &colour), 0) << size;
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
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
