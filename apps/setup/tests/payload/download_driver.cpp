// Runs download_payload once, as the pytest suite asks, and prints what came of it:
//
//   download_driver --url URL --sha256 HEX --size N [--temp DIR] [--roots PEM_FILE]
//                   [--connect-ms N] [--request-ms N] [--cancel | --cancel-at N]
//
// --temp points the user's temporary folder (TMP and TEMP) at DIR for this process; --roots
// trusts the authorities of that PEM file instead of the built-in ones (converted to the
// built-in form, DER one after another, with crypt32's own decoder); --cancel requests
// cancellation before the download starts, --cancel-at N as soon as the progress reaches N
// (from another thread, as the progress page does). Output, one "key=value" a line (UTF-8): outcome
// (success, cancelled, failed), message, progress; for the returned file its path, size, the
// SHA-256 digest of what a second handle opened by path with delete sharing reads, and the
// error code an open without delete sharing gets (0 when it succeeds). The file goes when the
// driver exits.
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "base/win_handles.h"
#include "payload/download.h"
#include "payload/download_rules.h"
#include "payload/sha256.h"

namespace {

void print(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
}

// The DER bytes of every certificate block of a PEM file, one after another.
std::string der_certificates(const std::string& pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::string der;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                         nullptr, &size, nullptr, nullptr);
    std::string bytes(size, '\0');
    CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr);
    der += bytes.substr(0, size);
    at = end + kEnd.size();
  }
  return der;
}

// The digest of the file as another program reads it, opening it by path with every sharing.
std::string digest_read_by_path(const std::string& path) {
  using namespace quenwick;
  const UniqueHandle file(CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  std::expected<Sha256, std::string> sha = Sha256::create();
  if (!file || !sha) return "unreadable";
  std::uint8_t buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    if (!sha->update(std::span(buffer, read))) return "unreadable";
  }
  const auto digest = sha->finish();
  return digest ? lower_hex(*digest) : "unreadable";
}

// The error an open by path that does not share deletion gets; 0 when it succeeds.
DWORD open_without_delete_sharing(const std::string& path) {
  const quenwick::UniqueHandle file(CreateFileW(quenwick::to_wide(path).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
  return file ? 0 : GetLastError();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace quenwick;
  std::string url, sha256, roots_file;
  std::uint64_t size = kExpectedPayloadSize;
  DownloadSettings settings = DownloadSettings::product();
  bool cancel = false;
  std::uint32_t cancel_at = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = to_utf8(argv[i]);
    const std::string value = i + 1 < argc ? to_utf8(argv[i + 1]) : std::string();
    if (arg == "--url")
      url = value, ++i;
    else if (arg == "--sha256")
      sha256 = value, ++i;
    else if (arg == "--size")
      size = std::stoull(value), ++i;
    else if (arg == "--roots")
      roots_file = value, ++i;
    else if (arg == "--connect-ms")
      settings.connect_timeout = std::chrono::milliseconds(std::stoll(value)), ++i;
    else if (arg == "--request-ms")
      settings.request_timeout = std::chrono::milliseconds(std::stoll(value)), ++i;
    else if (arg == "--temp") {
      SetEnvironmentVariableW(L"TMP", argv[i + 1]);
      SetEnvironmentVariableW(L"TEMP", argv[i + 1]);
      ++i;
    } else if (arg == "--cancel-at") {
      cancel_at = static_cast<std::uint32_t>(std::stoul(value));
      ++i;
    } else if (arg == "--cancel") {
      cancel = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  std::string roots;
  if (!roots_file.empty()) {
    std::ifstream in(to_wide(roots_file).c_str(), std::ios::binary);
    roots = der_certificates(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    settings.root_certificates = roots;
  }

  const std::expected<Url, std::string> parsed = check_payload_url(url);
  if (!parsed) {
    print("outcome", "bad-url");
    print("message", parsed.error());
    return 0;
  }
  const PayloadDescriptor payload{*parsed, sha256, size};
  SharedJobStatus status = create_job_status();
  if (cancel) request_cancel(*status);
  std::atomic<bool> done = false;
  std::thread watcher;
  if (cancel_at != 0) {
    watcher = std::thread([&] {
      while (!done && status->progress() < cancel_at) Sleep(1);
      request_cancel(*status);
    });
  }

  std::expected<PayloadFile, InstallOutcome> result = download_payload(payload, *status, settings);
  done = true;
  if (watcher.joinable()) watcher.join();
  if (result) {
    LARGE_INTEGER file_size{};
    GetFileSizeEx(result->temp.handle(), &file_size);
    print("outcome", "success");
    print("path", result->path);
    print("size", std::to_string(file_size.QuadPart));
    print("sha256", digest_read_by_path(result->path));
    print("open_without_delete_sharing", std::to_string(open_without_delete_sharing(result->path)));
  } else {
    print("outcome", result.error().is_cancelled() ? "cancelled" : "failed");
    print("message", result.error().message());
  }
  print("progress", std::to_string(status->progress()));
  std::fflush(stdout);
  return 0;
}
