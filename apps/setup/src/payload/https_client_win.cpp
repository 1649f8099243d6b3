#include "payload/https_client.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "base/environment.h"
#include "base/text.h"
#include "payload/certificate_bundle.h"
#include "payload/transfer_errors.h"

namespace quenwick {
namespace {

using UniqueCertificate = Unique<CloseWith<PCCERT_CONTEXT, &CertFreeCertificateContext>>;
using UniqueChainEngine = Unique<CloseWith<HCERTCHAINENGINE, &CertFreeCertificateChainEngine>>;
using UniqueChain = Unique<CloseWith<PCCERT_CHAIN_CONTEXT, &CertFreeCertificateChain>>;

DWORD milliseconds(std::chrono::milliseconds value) {
  if (value.count() <= 0) return 1;
  if (value.count() > 0x7FFFFFFF) return 0x7FFFFFFF;
  return static_cast<DWORD>(value.count());
}

std::string hex32(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

std::string call_failed(const char* call, DWORD error) {
  return describe_transfer_error(call, error);
}

std::string tls_failure(std::string_view what, std::string_view code) {
  return fill_template("TLS failure: the server's certificate {} ({})", {what, code});
}

std::string_view chain_problem(DWORD status) {
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return "does not lead to a built-in root certificate";
  }
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "has expired or is not yet valid";
  if (status & CERT_TRUST_IS_REVOKED) return "was revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "is not valid for a server";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "has an invalid signature";
  return "is not trusted";
}

std::string_view policy_problem(DWORD error) {
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_CN_NO_MATCH:
      return "is for another host name";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return "does not lead to a built-in root certificate";
    case CERT_E_EXPIRED:
      return "has expired or is not yet valid";
    case CERT_E_WRONG_USAGE:
      return "is not valid for a server";
    case CRYPT_E_REVOKED:
      return "was revoked";
    default:
      return "was rejected";
  }
}

[[nodiscard]] std::expected<UniqueCertStore, std::string> load_roots(std::string_view der_bundle) {
  auto certificates = split_der_certificates(der_bundle);
  if (!certificates) {
    return std::unexpected("the built-in root certificates are damaged: " + certificates.error());
  }
  if (certificates->empty()) return std::unexpected("there are no built-in root certificates");
  UniqueCertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("CertOpenStore", error));
  }
  for (std::string_view der : *certificates) {
    if (!CertAddEncodedCertificateToStore(
            store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr)) {
      const DWORD error = GetLastError();
      return std::unexpected("a built-in root certificate could not be read (error " +
                             hex32(error) + ")");
    }
  }
  return store;
}

// Verifies the certificate the server presented on `request` against `roots` alone: the chain
// must lead to one of them without any trust error, and the SSL policy must accept it for
// `host`.
[[nodiscard]] std::expected<void, std::string> verify_server_certificate(HINTERNET request,
                                                                         HCERTSTORE roots,
                                                                         const std::wstring& host) {
  UniqueCertificate certificate;
  DWORD size = sizeof(PCCERT_CONTEXT);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, certificate.put(), &size) ||
      !certificate) {
    const DWORD error = GetLastError();
    return std::unexpected("TLS failure: the server's certificate could not be read (error " +
                           std::to_string(error) + ")");
  }

  // Windows 7's layout of the structure (up to hExclusiveTrustedPeople): accepted by every
  // Windows since and by Wine, which rejects the larger current size.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = roots;
  UniqueChainEngine engine;
  if (!CertCreateCertificateChainEngine(&config, engine.put())) {
    const DWORD error = GetLastError();
    return std::unexpected("TLS failure: CertCreateCertificateChainEngine failed (error " +
                           hex32(error) + ")");
  }

  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  UniqueChain chain;
  // The certificates the server sent along (intermediates) are in the context's own store.
  if (!CertGetCertificateChain(engine.get(), certificate.get(), nullptr,
                               certificate.get()->hCertStore, &chain_para, 0, nullptr,
                               chain.put())) {
    const DWORD error = GetLastError();
    return std::unexpected("TLS failure: CertGetCertificateChain failed (error " + hex32(error) +
                           ")");
  }

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS result{};
  result.cbSize = sizeof result;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result)) {
    const DWORD error = GetLastError();
    return std::unexpected("TLS failure: CertVerifyCertificateChainPolicy failed (error " +
                           hex32(error) + ")");
  }
  if (result.dwError != 0) {
    return std::unexpected(
        tls_failure(policy_problem(result.dwError), "error " + hex32(result.dwError)));
  }
  // A chain that stops short of any root passes the policy on some systems: its own status
  // must be clean as well.
  const DWORD trust = chain.get()->TrustStatus.dwErrorStatus;
  if (trust != CERT_TRUST_NO_ERROR) {
    return std::unexpected(tls_failure(chain_problem(trust), "chain status " + hex32(trust)));
  }
  return {};
}

// A refusal whose description could not be kept (no memory while checking).
constexpr std::string_view kUncheckedCertificate =
    "TLS failure: the server's certificate could not be checked";

}  // namespace

// What the status callback of one request works with. The certificate is checked each time
// WinHTTP is about to send the request, which is after the TLS handshake (the server's
// certificate is known) and before any byte of the request leaves. A refusal is final. The
// callback may run on another thread than the one waiting in WinHttpSendRequest: `failure` and
// the request handle are settled before `state` is published, and read only after it.
struct RequestCheck {
  enum class State { Pending, Verified, Refused };

  HCERTSTORE roots = nullptr;  // the client's; the client outlives every request
  std::wstring host;
  std::string failure;  // the description of a refusal; empty: kUncheckedCertificate
  std::atomic<State> state{State::Pending};
  // Owned here, so that the callback can cancel a refused request by closing it and nothing
  // closes it twice. Declared last: it is closed before the rest of the check goes away.
  UniqueInternet request;
};

namespace {

// Takes back a request that is about to go to a server that failed the check.
void refuse(RequestCheck& check) noexcept {
  HINTERNET request = check.request.get();
  // Where the platform sends the request all the same (Wine 8 does), its answer is not waited
  // for.
  DWORD shortest = 1;
  (void)WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &shortest,
                         sizeof shortest);  // a failure leaves the usual wait: nothing is read
  // Closing the request handle from its status callback cancels the request.
  check.request.reset();
}

// Called by WinHTTP for the request (registered for WINHTTP_CALLBACK_FLAG_SEND_REQUEST).
void CALLBACK on_request_status(HINTERNET request, DWORD_PTR context, DWORD status, void*,
                                DWORD) noexcept {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
  auto& check = *reinterpret_cast<RequestCheck*>(context);
  if (check.state.load(std::memory_order_acquire) == RequestCheck::State::Refused) return;
  try {
    auto verified = verify_server_certificate(request, check.roots, check.host);
    if (verified) {
      check.state.store(RequestCheck::State::Verified, std::memory_order_release);
      return;
    }
    check.failure = std::move(verified.error());
  } catch (...) {
    check.failure.clear();
  }
  refuse(check);
  check.state.store(RequestCheck::State::Refused, std::memory_order_release);
}

std::wstring connect_host(const Url& url) {
  std::string host = url.host.value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return to_wide(host);
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<std::uint64_t> parse_content_length(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return UINT64_MAX;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

}  // namespace

void close_internet_handle(void* handle) noexcept {
  (void)WinHttpCloseHandle(handle);
}
void close_certificate_store(void* store) noexcept {
  (void)CertCloseStore(store, 0);
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::optional<std::wstring> value = environment_variable(to_wide(name));
    if (!value) return std::nullopt;
    return to_utf8(*value);
  };
}

std::expected<HttpsClient, std::string> HttpsClient::create(const HttpsSettings& settings,
                                                            const Url& target) {
  HttpsClient client;
  client.request_timeout_ = settings.request_timeout;
  auto roots = load_roots(settings.root_certificates);
  if (!roots) return std::unexpected(roots.error());
  client.roots_ = std::move(*roots);

  auto proxy =
      proxy_for(target, settings.environment ? settings.environment : process_environment());
  if (!proxy) return std::unexpected(proxy.error());
  const std::wstring proxy_name = *proxy ? to_wide(**proxy) : std::wstring();

  // No user agent: the request carries no header of the setup's own.
  client.session_.reset(
      WinHttpOpen(nullptr, *proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                  *proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!client.session_) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpOpen", error));
  }
  HINTERNET session = client.session_.get();

  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // A WinHTTP that predates TLS 1.3 rejects its flag: TLS 1.2 alone then.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      const DWORD error = GetLastError();
      return std::unexpected(
          call_failed("WinHttpSetOption(WINHTTP_OPTION_SECURE_PROTOCOLS)", error));
    }
  }
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpSetOption(WINHTTP_OPTION_REDIRECT_POLICY)", error));
  }
  const int connect = static_cast<int>(milliseconds(settings.connect_timeout));
  const int request = static_cast<int>(milliseconds(settings.request_timeout));
  if (!WinHttpSetTimeouts(session, connect, connect, request, request)) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpSetTimeouts", error));
  }
  return client;
}

std::expected<HttpsResponse, std::string> HttpsClient::get(const Url& url) const {
  HttpsResponse response;
  const std::wstring host = connect_host(url);
  response.connection_.reset(
      WinHttpConnect(session_.get(), host.c_str(), url.port_or_default(), 0));
  if (!response.connection_) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpConnect", error));
  }
  // The path and query are sent as the URL parser wrote them (already percent-encoded); the
  // fragment never leaves the client.
  std::string target = url.pathname();
  if (target.empty()) target.push_back('/');
  if (url.query) {
    target.push_back('?');
    target += *url.query;
  }
  response.request_ = std::make_unique<RequestCheck>();
  RequestCheck& check = *response.request_;
  check.roots = roots_.get();
  check.host = host;
  check.request.reset(WinHttpOpenRequest(
      response.connection_.get(), L"GET", to_wide(target).c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!check.request) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpOpenRequest", error));
  }
  HINTERNET request = check.request.get();

  // WinHTTP's own chain check would consult the system's store: it is told to accept an
  // unknown authority and a name mismatch, and the chain and the host name are verified against
  // the built-in roots by the status callback instead, before the request is sent (which also
  // gives the user a precise reason).
  DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  DWORD response_timeout = milliseconds(request_timeout_);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                        sizeof no_redirects) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                        sizeof response_timeout)) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpSetOption", error));
  }
  if (WinHttpSetStatusCallback(request, on_request_status, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpSetStatusCallback", error));
  }

  // The check is the request's context: it outlives the request handle, which it owns.
  const BOOL sent =
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         reinterpret_cast<DWORD_PTR>(&check));
  const DWORD send_error = GetLastError();
  const RequestCheck::State checked = check.state.load(std::memory_order_acquire);
  // A refused server's request was cancelled (or, where it went out all the same, its answer
  // was not waited for): the refusal is the failure, whatever the send reported, and nothing of
  // the response is received.
  if (checked == RequestCheck::State::Refused) {
    return std::unexpected(check.failure.empty() ? std::string(kUncheckedCertificate)
                                                 : check.failure);
  }
  if (!sent) return std::unexpected(call_failed("WinHttpSendRequest", send_error));
  // Without a callback for the send the certificate is checked here, still before any of the
  // response is received.
  if (checked == RequestCheck::State::Pending) {
    if (auto verified = verify_server_certificate(request, roots_.get(), host); !verified) {
      return std::unexpected(verified.error());
    }
  }
  if (!WinHttpReceiveResponse(request, nullptr)) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpReceiveResponse", error));
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpQueryHeaders", error));
  }
  response.status_ = status;
  // A body sent in chunks has no declared length, whatever else the headers say.
  if (!query_header(request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
    if (auto length = query_header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
      response.content_length_ = parse_content_length(*length);
    }
  }
  return response;
}

HttpsResponse::HttpsResponse() = default;
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;
HttpsResponse::~HttpsResponse() = default;

std::expected<std::size_t, std::string> HttpsResponse::read(std::span<std::uint8_t> buffer) {
  const DWORD wanted = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  DWORD received = 0;
  if (!WinHttpReadData(request_->request.get(), buffer.data(), wanted, &received)) {
    const DWORD error = GetLastError();
    return std::unexpected(call_failed("WinHttpReadData", error));
  }
  return static_cast<std::size_t>(received);
}

namespace {

class HttpsGet final : public BlockingTransfer {
 public:
  HttpsGet(HttpsClient client, Url url) : client_(std::move(client)), url_(std::move(url)) {}

  std::expected<ResponseHead, std::string> open() override {
    std::expected<HttpsResponse, std::string> response = client_.get(url_);
    if (!response) return std::unexpected(std::move(response.error()));
    response_.emplace(std::move(*response));
    return ResponseHead{response_->status(), response_->content_length()};
  }

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    return response_->read(buffer);
  }

  std::string timeout_description() const override {
    return call_failed("WinHttpReadData", ERROR_WINHTTP_TIMEOUT);
  }

 private:
  HttpsClient client_;
  Url url_;
  // Declared after the client, which it needs: it goes first.
  std::optional<HttpsResponse> response_;
};

}  // namespace

std::unique_ptr<BlockingTransfer> https_get_transfer(HttpsClient client, Url url) {
  return std::make_unique<HttpsGet>(std::move(client), std::move(url));
}

}  // namespace quenwick
