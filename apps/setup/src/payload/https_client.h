// The HTTPS client of the download: one GET over TLS 1.2 or 1.3 and HTTP/1.1 with WinHTTP, no
// headers of the setup's own, no redirects followed, the proxy from the environment only, and
// the server's certificate chain and host name verified against the given root certificates
// alone (never the operating system's store) as soon as the TLS handshake is done, before the
// request is sent. A server that fails the check has its request cancelled (where WinHTTP sends
// it all the same, as Wine 8's does, its answer is not waited for) and nothing of its response
// reaches the caller. Every failure is a one-line English description.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/unique.h"
#include "payload/proxy_environment.h"
#include "payload/read_ahead.h"
#include "url/url.h"

namespace quenwick {

// WinHttpCloseHandle and CertCloseStore, declared here so that this header needs no Windows
// header.
void close_internet_handle(void* handle) noexcept;
void close_certificate_store(void* store) noexcept;

using UniqueInternet = Unique<CloseWith<void*, &close_internet_handle>>;
using UniqueCertStore = Unique<CloseWith<void*, &close_certificate_store>>;

struct HttpsSettings {
  std::chrono::milliseconds connect_timeout;
  // Bounds the wait for the response and, separately, each read of the body.
  std::chrono::milliseconds request_timeout;
  std::string_view root_certificates;  // the only trusted authorities, DER one after another
  EnvironmentLookup environment;       // where the proxy variables are read
};

// The environment of this process (GetEnvironmentVariableW).
EnvironmentLookup process_environment();

struct RequestCheck;

// One response. It holds the client's connection; the client must outlive it.
class HttpsResponse {
 public:
  HttpsResponse(HttpsResponse&&) noexcept;
  HttpsResponse& operator=(HttpsResponse&&) noexcept;
  ~HttpsResponse();

  unsigned status() const { return status_; }
  // The body length the response declares (Content-Length); absent for a body of unknown
  // length (chunked). A declaration that is not a plain number reads as the largest value.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  // Reads up to buffer.size() bytes of the body; 0 at its end.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);

 private:
  friend class HttpsClient;
  HttpsResponse();

  UniqueInternet connection_;
  // The request handle and what its status callback works with, at an address that stays put
  // for as long as WinHTTP may call back.
  std::unique_ptr<RequestCheck> request_;
  unsigned status_ = 0;
  std::optional<std::uint64_t> content_length_;
};

class HttpsClient {
 public:
  // Loads the root certificates and opens the WinHTTP session with the settings.
  [[nodiscard]] static std::expected<HttpsClient, std::string> create(const HttpsSettings& settings,
                                                                      const Url& target);

  // Sends the GET request for `url` (the URL given to create) and waits for the response
  // headers. The server's certificate is verified when the TLS handshake is done, before the
  // request is sent; a server that fails gives the failure's description and no response.
  [[nodiscard]] std::expected<HttpsResponse, std::string> get(const Url& url) const;

 private:
  UniqueCertStore roots_;
  UniqueInternet session_;
  std::chrono::milliseconds request_timeout_{};
};

// The GET of `url` (the URL given to create) with `client` as a blocking transfer for the
// read-ahead, which makes the client's calls on its own thread: open is get, read is the
// response's read. A chunk that is not filled in time is described as WinHTTP describes its own
// time-out.
[[nodiscard]] std::unique_ptr<BlockingTransfer> https_get_transfer(HttpsClient client, Url url);

}  // namespace quenwick
