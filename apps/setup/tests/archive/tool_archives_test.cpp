// Archives made by real tools (Info-ZIP's zip, Python's zipfile; stored, deflated, streamed with
// data descriptors, with an archive comment) read back member by member and compared byte for
// byte with what unzip extracted. The build makes them with make_tool_archives.py; the manifest's
// path comes in QUENWICK_TOOL_ARCHIVES.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/archive.h"
#include "archive_test_support.h"

namespace quenwick {
namespace {

struct ToolMember {
  std::string name;
  std::string extracted;  // empty for a folder entry
};

struct ToolArchive {
  std::string path;
  std::vector<ToolMember> members;
};

// A path in UTF-8 as the standard library's file streams take it on either platform.
std::filesystem::path file_path(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(file_path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << path;
  return out.str();
}

std::vector<ToolArchive> load_manifest() {
  const char* manifest = std::getenv("QUENWICK_TOOL_ARCHIVES");
  if (manifest == nullptr) {
    ADD_FAILURE() << "QUENWICK_TOOL_ARCHIVES is not set";
    return {};
  }
  std::vector<ToolArchive> archives;
  std::istringstream lines(read_file(manifest));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() == 2 && fields[0] == "archive") {
      archives.push_back({fields[1], {}});
    } else if (fields.size() == 3 && fields[0] == "member" && !archives.empty()) {
      archives.back().members.push_back({fields[1], fields[2] == "-" ? "" : fields[2]});
    } else {
      ADD_FAILURE() << "unexpected manifest line: " << line;
    }
  }
  return archives;
}

TEST(ToolArchivesTest, EveryMemberReadsAsUnzipExtractsIt) {
  const std::vector<ToolArchive> archives = load_manifest();
  ASSERT_GE(archives.size(), 6u);
  int stored = 0, deflated = 0;
  for (const ToolArchive& archive : archives) {
    const testing::TestArchive file = testing::TestArchive::from_file(archive.path);
    const auto entries = file.list();
    ASSERT_TRUE(entries) << archive.path << ": " << entries.error();
    ASSERT_EQ(entries->size(), archive.members.size()) << archive.path;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const ArchiveEntry& entry = (*entries)[i];
      const ToolMember& member = archive.members[i];
      EXPECT_EQ(entry.name, member.name) << archive.path;
      const std::string expected = member.extracted.empty() ? "" : read_file(member.extracted);
      if (!expected.empty()) (entry.compression_method == 0 ? stored : deflated)++;
      for (std::size_t chunk : {std::size_t{1000}, std::size_t{256 * 1024}}) {
        const testing::ReadResult result = testing::read_member(file, entry, chunk);
        EXPECT_FALSE(result.error) << archive.path << " " << member.name << ": " << *result.error;
        EXPECT_TRUE(result.data == expected)
            << archive.path << " " << member.name << ": " << result.data.size() << " of "
            << expected.size() << " bytes";
      }
    }
  }
  EXPECT_GT(stored, 0);
  EXPECT_GT(deflated, 0);
}

}  // namespace
}  // namespace quenwick
