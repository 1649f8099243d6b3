// Shared fixtures of the file-replacement and install-transaction tests: payload archives
// written to a scratch folder, and stand-in applications running from a chosen path.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_builder.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "scratch.h"
#include "standin_process.h"

namespace quenwick::test_support {

// A payload archive on disk with its directory as the reader lists it.
struct PayloadArchive {
  std::string path;
  std::vector<ArchiveEntry> entries;

  const ArchiveEntry& entry(std::string_view name) const {
    for (const ArchiveEntry& e : entries) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << "no member " << name;
    return entries.front();
  }
};

inline PayloadArchive write_archive(const ScratchFolder& folder, const std::wstring& name,
                                    const std::vector<testing::ZipMember>& members) {
  const std::wstring path = folder / name;
  EXPECT_TRUE(write_file(path, testing::build_zip(members).bytes));
  PayloadArchive archive{to_utf8(path), {}};
  auto entries = open_archive(archive.path);
  EXPECT_TRUE(entries.has_value());
  if (entries) archive.entries = std::move(*entries);
  return archive;
}

// A deflated member whose directory records a CRC-32 that its data does not have: every byte
// reads, and the last read fails.
inline testing::ZipMember damaged_member(std::string name, std::string data) {
  testing::ZipMember member{std::move(name), std::move(data), 8};
  member.crc32 = testing::crc32_of(member.data) ^ 1;
  return member;
}

}  // namespace quenwick::test_support
