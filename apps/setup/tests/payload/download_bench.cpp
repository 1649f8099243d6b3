// Benchmark driver (run by scripts/bench-download.py, not by ctest): in one process, alternately
// reads the payload with a bare WinHTTP loop (no hashing, no writing) and downloads it with
// download_payload, and reports the time of every round of each and the memory download_payload
// needs. Each round also times the SHA-256 of as many bytes in memory, chunk by chunk, as the
// download computes it: the least time any download that hashes what it receives can take.
//
//   download_bench --url URL --sha256 HEX --size N [--small-url URL --small-sha256 HEX
//                  --small-size N] [--rounds N]
//
// Output, one "key=value" a line: bare_seconds, download_seconds and hash_seconds (every round's
// time, in order, separated by commas), and with the small payload
// also private_growth_small and private_growth_full (bytes of private memory a download added
// to the process's peak, for the small and for the full payload).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "base/text.h"
#include "payload/download.h"
#include "payload/sha256.h"

namespace {

using namespace quenwick;
using bench::now;
using bench::peak_private;
using bench::print_rounds;

// The same request as the setup's client, read to its end into one 256 KiB buffer.
std::uint64_t bare_read(const Url& url) {
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection =
      WinHttpConnect(session, to_wide(*url.host).c_str(), url.port_or_default(), 0);
  HINTERNET request =
      WinHttpOpenRequest(connection, L"GET", to_wide(url.pathname()).c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
  std::uint64_t total = 0;
  if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    std::vector<std::uint8_t> buffer(kDownloadChunkSize);
    DWORD read = 0;
    while (WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) &&
           read > 0) {
      total += read;
    }
  }
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return total;
}

// The seconds the SHA-256 of `size` bytes takes in 256 KiB chunks, or a negative value on
// failure.
double timed_hash(std::uint64_t size) {
  static const std::vector<std::uint8_t> chunk(kDownloadChunkSize, 0x5a);
  const double start = now();
  auto sha = Sha256::create();
  if (!sha) return -1;
  for (std::uint64_t done = 0; done < size; done += chunk.size()) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    if (!sha->update(std::span(chunk.data(), piece))) return -1;
  }
  if (!sha->finish()) return -1;
  return now() - start;
}

// Downloads once; returns the seconds it took, or a negative value on failure.
double timed_download(const PayloadDescriptor& payload) {
  SharedJobStatus status = create_job_status();
  const double start = now();
  auto file = download_payload(payload, *status);
  const double seconds = now() - start;
  if (!file) {
    std::fprintf(stderr, "download failed: %s\n", file.error().message().c_str());
    return -1;
  }
  file->temp.close();  // the system deletes the file with its handle
  return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string url, sha, small_url, small_sha;
  std::uint64_t size = 0, small_size = 0;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = to_utf8(argv[i]), value = to_utf8(argv[i + 1]);
    if (arg == "--url")
      url = value;
    else if (arg == "--sha256")
      sha = value;
    else if (arg == "--size")
      size = std::stoull(value);
    else if (arg == "--small-url")
      small_url = value;
    else if (arg == "--small-sha256")
      small_sha = value;
    else if (arg == "--small-size")
      small_size = std::stoull(value);
    else if (arg == "--rounds")
      rounds = std::stoi(value);
  }
  const auto parsed = check_payload_url(url);
  if (!parsed) return 2;
  const PayloadDescriptor payload{*parsed, sha, size};

  // Memory first, in a fresh process: the peak that a small download leaves, then how much a
  // full one adds on top of that.
  if (!small_url.empty()) {
    const PayloadDescriptor small{*check_payload_url(small_url), small_sha, small_size};
    const SIZE_T before = peak_private();
    if (timed_download(small) < 0) return 1;
    const SIZE_T after_small = peak_private();
    if (timed_download(payload) < 0) return 1;
    const SIZE_T after_full = peak_private();
    std::printf("private_growth_small=%llu\n",
                static_cast<unsigned long long>(after_small - before));
    std::printf("private_growth_full=%llu\n",
                static_cast<unsigned long long>(after_full - after_small));
  }

  // Alternately, so that both see the same conditions; the script judges on the median of each
  // (single runs under Wine vary by a factor of two).
  std::vector<double> bare_times, download_times, hash_times;
  for (int round = 0; round < rounds; ++round) {
    const double start = now();
    if (bare_read(*parsed) != size) {
      std::fprintf(stderr, "bare read incomplete\n");
      return 1;
    }
    bare_times.push_back(now() - start);
    const double seconds = timed_download(payload);
    if (seconds < 0) return 1;
    download_times.push_back(seconds);
    const double hash_seconds = timed_hash(size);
    if (hash_seconds < 0) return 1;
    hash_times.push_back(hash_seconds);
  }
  print_rounds("bare_seconds", bare_times);
  print_rounds("download_seconds", download_times);
  print_rounds("hash_seconds", hash_times);
  return 0;
}
