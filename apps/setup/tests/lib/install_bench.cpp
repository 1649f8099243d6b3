// Benchmark driver of scripts/bench-install.py (built with the tests, never run by ctest).
//
//   install_bench --url URL --sha256 HEX --size N --dir FOLDER [--rounds N] [--mode MODE]
//
// MODE compare (default): after a warm-up round, alternately reads the payload with the setup's
//   own HTTPS client (no hashing, no writing) and installs it with run_install_job into FOLDER
//   (a fresh installation each round); prints bare_seconds and install_seconds, each a list of
//   every round's time in order.
// MODE bare: one bare read; prints bare_seconds.
// MODE memory: one run_install_job; prints peak_private (the process's peak private bytes).
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/install_job.h"
#include "bench_measure.h"
#include "base/text.h"
#include "payload/download.h"
#include "payload/https_client.h"

namespace {

using namespace quenwick;
using bench::now;
using bench::peak_private;
using bench::print_rounds;

// The same request as the download, with the same client and settings, read to its end into
// one chunk buffer; the bytes read, or 0 on failure.
std::uint64_t bare_read(const Url& url) {
  const DownloadSettings settings = DownloadSettings::product();
  const HttpsSettings https{settings.connect_timeout, settings.request_timeout,
                            settings.root_certificates, process_environment()};
  auto client = HttpsClient::create(https, url);
  if (!client) return 0;
  auto response = client->get(url);
  if (!response) return 0;
  std::vector<std::uint8_t> buffer(kDownloadChunkSize);
  std::uint64_t total = 0;
  for (;;) {
    auto count = response->read(buffer);
    if (!count) return 0;
    if (*count == 0) return total;
    total += *count;
  }
}

// Installs once; the seconds it took, or a negative value on failure.
double timed_install(const PayloadDescriptor& payload, const std::string& folder) {
  const SharedJobStatus status = create_job_status();
  const double start = now();
  const InstallOutcome outcome =
      run_install_job(payload, InstallRequest{folder, true, false}, *status);
  const double seconds = now() - start;
  if (!outcome.is_success()) {
    std::fprintf(stderr, "install failed: %s\n", outcome.message().c_str());
    return -1;
  }
  return seconds;
}

void remove_installation(const std::string& folder) {
  for (const char* name :
       {"quenwick.exe", "quenwick-uninstall.exe", "quenwick.old", "quenwick-uninstall.old"}) {
    DeleteFileW(to_wide(folder + "\\" + name).c_str());
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string url, sha, folder, mode = "compare";
  std::uint64_t size = 0;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = to_utf8(argv[i]), value = to_utf8(argv[i + 1]);
    if (arg == "--url") {
      url = value;
    } else if (arg == "--sha256") {
      sha = value;
    } else if (arg == "--size") {
      size = std::stoull(value);
    } else if (arg == "--dir") {
      folder = value;
    } else if (arg == "--rounds") {
      rounds = std::stoi(value);
    } else if (arg == "--mode") {
      mode = value;
    }
  }
  const auto parsed = check_payload_url(url);
  if (!parsed) return 2;
  const PayloadDescriptor payload{*parsed, sha, size};
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;

  if (mode == "memory") {
    if (timed_install(payload, folder) < 0) return 1;
    std::printf("peak_private=%llu\n", static_cast<unsigned long long>(peak_private()));
    return 0;
  }
  if (mode == "bare") {
    const double start = now();
    if (bare_read(*parsed) != size) return 1;
    std::printf("bare_seconds=%.4f\n", now() - start);
    return 0;
  }

  // Alternately, so that both see the same conditions; the script judges on the medians (single
  // runs under Wine vary a lot). Round 0 warms up the connection, the disk cache and COM and is
  // not counted.
  std::vector<double> bare_times, install_times;
  for (int round = 0; round <= rounds; ++round) {
    const double start = now();
    if (bare_read(*parsed) != size) {
      std::fprintf(stderr, "bare read incomplete\n");
      return 1;
    }
    const double bare_seconds = now() - start;
    remove_installation(folder);
    const double seconds = timed_install(payload, folder);
    if (seconds < 0) return 1;
    if (round == 0) continue;
    bare_times.push_back(bare_seconds);
    install_times.push_back(seconds);
  }
  print_rounds("bare_seconds", bare_times);
  print_rounds("install_seconds", install_times);
  return 0;
}
