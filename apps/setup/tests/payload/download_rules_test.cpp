#include <gtest/gtest.h>

#include <map>

#include "payload/download_rules.h"
#include "payload/http_status.h"
#include "payload/proxy_environment.h"
#include "payload/transfer_errors.h"

namespace quenwick {
namespace {

TEST(DownloadRulesTest, ProgressIsTheFloorOfSevenHundredths) {
  struct Case {
    std::uint64_t total, expected;
    std::uint32_t progress;
  };
  const Case cases[] = {
      {0, 24'553'884, 0},
      {16'384, 24'553'884, 0},
      {262'144, 24'553'884, 7},
      {24'553'884 - 1, 24'553'884, 699},
      {24'553'884, 24'553'884, 700},
      {1, 700, 1},
      {3, 7, 300},
      {0, 0, 700},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_progress(c.total, c.expected), c.progress) << c.total << "/" << c.expected;
  }
}

TEST(DownloadRulesTest, DigestIsLowerCaseHex) {
  std::array<std::uint8_t, 32> digest{};
  digest[0] = 0xAB;
  digest[31] = 0x0F;
  EXPECT_EQ(lower_hex(digest), "ab" + std::string(60, '0') + "0f");
}

TEST(HttpStatusTest, OnlyFourAndFiveHundredsAreStatusErrors) {
  EXPECT_EQ(check_http_status(404), std::unexpected("404 Not Found"));
  EXPECT_EQ(check_http_status(500), std::unexpected("500 Internal Server Error"));
  EXPECT_EQ(check_http_status(407), std::unexpected("407 Proxy Authentication Required"));
  EXPECT_EQ(check_http_status(400), std::unexpected("400 Bad Request"));
  EXPECT_EQ(check_http_status(599), std::unexpected("599"));
  for (unsigned status : {100u, 200u, 204u, 301u, 302u, 399u, 600u, 999u}) {
    EXPECT_TRUE(check_http_status(status).has_value()) << status;
  }
}

TEST(TransferErrorsTest, KnownCodesAreWordedUnknownOnesNameTheCall) {
  EXPECT_EQ(describe_transfer_error("WinHttpSendRequest", 12029),
            "couldn't connect to the server (error 12029)");
  EXPECT_EQ(describe_transfer_error("WinHttpReadData", 10060),
            "the server did not answer in time (error 10060)");
  EXPECT_EQ(describe_transfer_error("WinHttpSendRequest", 4711),
            "WinHttpSendRequest failed (error 4711)");
}

class ProxyTest : public testing::Test {
 protected:
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> proxy(
      const char* url, std::map<std::string, std::string, std::less<>> env) {
    const auto parsed = parse_url(url);
    EXPECT_TRUE(parsed.has_value()) << url;
    return proxy_for(*parsed, [&](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }
};

TEST_F(ProxyTest, ChoosesHttpsProxyThenAllProxy) {
  const char* url = "https://downloads.example.com/p.zip";
  EXPECT_EQ(proxy(url, {}), std::nullopt);
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "http://proxy:3128"}}), "proxy:3128");
  EXPECT_EQ(proxy(url, {{"https_proxy", "http://proxy:3128"}}), "proxy:3128");
  EXPECT_EQ(proxy(url, {{"ALL_PROXY", "http://all:8080"}}), "all:8080");
  EXPECT_EQ(proxy(url, {{"all_proxy", "all:8080"}}), "all:8080");
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "http://proxy:3128"}, {"ALL_PROXY", "http://all:1"}}),
            "proxy:3128");
  // An empty variable counts as unset.
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://all:1"}}), "all:1");
  // A plain-HTTP proxy URL without a port uses port 80; a bare host[:port] is taken as http.
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "http://Proxy.Example/"}}), "proxy.example:80");
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "10.1.2.3:8080"}}), "10.1.2.3:8080");
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "http://[::1]:8080"}}), "[::1]:8080");
  // Only HTTP_PROXY is set: it is not for HTTPS downloads.
  EXPECT_EQ(proxy(url, {{"HTTP_PROXY", "http://proxy:3128"}}), std::nullopt);
}

TEST_F(ProxyTest, NoProxyBypassesTheHostAndItsSubdomains) {
  const std::string p = "http://proxy:3128";
  struct Case {
    const char* url;
    const char* no_proxy;
    bool direct;
  };
  const Case cases[] = {
      {"https://localhost:47448/p", "localhost", true},
      {"https://LOCALHOST:47448/p", "LocalHost", true},
      {"https://dl.example.com/p", "example.com", true},
      {"https://dl.example.com/p", ".example.com", true},
      {"https://dl.example.com/p", "*.example.com", true},
      {"https://example.com/p", ".example.com", true},
      {"https://dl.example.com/p", "other.org, example.com", true},
      {"https://dl.example.com/p", "other.org example.com", true},
      {"https://dl.example.com/p", "*", true},
      {"https://[::1]/p", "::1", true},
      {"https://127.0.0.1/p", "127.0.0.1", true},
      {"https://badexample.com/p", "example.com", false},
      {"https://dl.example.com/p", "dl.example.com.evil", false},
      {"https://dl.example.com/p", "other.org", false},
      {"https://dl.example.com/p", ",,", false},
  };
  for (const Case& c : cases) {
    const auto chosen = proxy(c.url, {{"HTTPS_PROXY", p}, {"NO_PROXY", c.no_proxy}});
    ASSERT_TRUE(chosen.has_value()) << c.url;
    EXPECT_EQ(!chosen->has_value(), c.direct) << c.url << " NO_PROXY=" << c.no_proxy;
  }
  EXPECT_EQ(proxy("https://localhost/p", {{"HTTPS_PROXY", p}, {"no_proxy", "localhost"}}),
            std::nullopt);
}

TEST_F(ProxyTest, UnusableProxySettingsAreErrors) {
  const char* url = "https://dl.example.com/p";
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "socks5://proxy:1080"}}).error(),
            "the proxy in HTTPS_PROXY uses the unsupported scheme socks5");
  EXPECT_EQ(proxy(url, {{"ALL_PROXY", "https://proxy:443"}}).error(),
            "the proxy in ALL_PROXY uses the unsupported scheme https");
  EXPECT_EQ(proxy(url, {{"HTTPS_PROXY", "http://proxy:99999"}}).error(),
            "the proxy in HTTPS_PROXY is not a valid URL");
  EXPECT_EQ(proxy(url, {{"https_proxy", "http:///"}}).error(),
            "the proxy in https_proxy is not a valid URL");
}

}  // namespace
}  // namespace quenwick
