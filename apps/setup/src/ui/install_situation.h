// The install situation: what the install folder holds compared with this setup's version, and
// whether Quenwick runs from it. The version comparison and the classification are pure; the two
// questions put to the system (is the app running, which version is recorded) are asked through
// InstallQueries, so that they can be answered without Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

// One number per piece of the text split at every full stop (empty pieces kept, so the result is
// never empty). Each piece is trimmed of Unicode White_Space and read as an unsigned 64-bit
// decimal number with an optional leading plus sign; anything else, and an overflow, gives 0.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `a` sorts strictly before `b`, comparing the number lists with the shorter one padded
// with zeros.
bool is_older_version(std::string_view a, std::string_view b);

enum class InstallKind {
  FreshInstall,             // no installation in the folder
  UpdateNoRecordedVersion,  // an installation whose version nobody recorded for this folder
  UpdateOlderVersion,       // the recorded version sorts before this setup's
  ReplaceNewerVersion,      // this setup's version sorts before the recorded one
  ReinstallSameVersion,     // neither sorts before the other
};

struct InstallSituation {
  InstallKind kind = InstallKind::FreshInstall;
  // The recorded version as read, untrimmed; only for UpdateOlderVersion and ReplaceNewerVersion.
  std::optional<std::string> installed_version;
  // Only ever true when the folder holds an installation.
  bool app_running = false;

  bool operator==(const InstallSituation&) const = default;
};

// The two questions about an install folder. Neither fails: a failed query answers "not
// running" or "no recorded version".
class InstallQueries {
 public:
  virtual ~InstallQueries() = default;
  // Whether any process uses the folder's program file.
  virtual bool app_running(const std::string& folder) = 0;
  // The version the uninstall entry records for this folder.
  virtual std::optional<std::string> installed_version(const std::string& folder) = 0;
};

// Without an installation nothing is asked. Otherwise the running check comes first, then the
// recorded version, compared with this setup's version.
InstallSituation classify_install(const std::string& folder, bool installation_present,
                                  InstallQueries& queries);

}  // namespace quenwick
