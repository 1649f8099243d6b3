#include "url/url.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace quenwick {
namespace {

using namespace std::literals;

struct Vector {
  std::string_view input;
  bool failure;
  std::string_view protocol, username, password, hostname, port, pathname, search, hash;
};

// Every vector of the web-platform-tests URL suite that has no base URL.
const Vector kVectors[] = {
#include "url_vectors.inc"
};

// Non-ASCII domains go through the system's IDNA conversion (IdnToAscii), which maps them the
// IDNA 2003 way rather than with the non-transitional UTS #46 processing the URL Standard asks
// for. The vectors listed here differ under it; every other vector, including all with ASCII
// hosts, must match exactly.
const std::set<std::string_view> kIdnaDifferences = {
    // IDNA 2003 maps the sharp s to "ss" ("fass.example"); UTS #46 keeps it (xn--fa-hia).
    "https://fa\xC3\x9F.ExAmPlE/",
};

std::string search_of(const Url& url) {
  return url.query && !url.query->empty() ? "?" + *url.query : "";
}
std::string hash_of(const Url& url) {
  return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
}

// Set by recording_conversion: whether the last parse reached the IDNA conversion.
bool conversion_reached = false;

std::optional<std::string> recording_conversion(std::string_view domain) {
  conversion_reached = true;
  return platform_domain_to_ascii(domain);
}

TEST(UrlTest, WebPlatformVectorsWithoutBase) {
  // Where the platform has no IDNA conversion (the Linux build of the parsers), a vector whose
  // host needs one cannot match; every other vector must.
  const bool platform_has_idna = platform_domain_to_ascii("\xC3\xA9").has_value();
  int checked = 0;
  for (const Vector& v : kVectors) {
    if (kIdnaDifferences.contains(v.input)) continue;
    SCOPED_TRACE(testing::Message() << "input: " << std::string(v.input));
    conversion_reached = false;
    const std::expected<Url, std::string> url = parse_url(v.input, &recording_conversion);
    if (conversion_reached && !platform_has_idna) continue;
    ++checked;
    if (v.failure) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme + ":", v.protocol);
    EXPECT_EQ(url->username, v.username);
    EXPECT_EQ(url->password, v.password);
    EXPECT_EQ(url->host.value_or(""), v.hostname);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", v.port);
    EXPECT_EQ(url->pathname(), v.pathname);
    EXPECT_EQ(search_of(*url), v.search);
    EXPECT_EQ(hash_of(*url), v.hash);
  }
  EXPECT_GT(checked, 500);
}

TEST(UrlTest, IdnaDifferencesStillParseWithoutCrashing) {
  for (std::string_view input : kIdnaDifferences) (void)parse_url(input);
}

TEST(UrlTest, ComponentsOfThePayloadUrl) {
  const auto url = parse_url("https://downloads.example.com:8443/QuenwickPayload-0.4.48.zip?x#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "downloads.example.com");
  EXPECT_EQ(url->port_or_default(), 8443);
  EXPECT_EQ(url->pathname(), "/QuenwickPayload-0.4.48.zip");
  EXPECT_EQ(url->query, "x");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_EQ(url->href(), "https://downloads.example.com:8443/QuenwickPayload-0.4.48.zip?x#f");
  EXPECT_EQ(parse_url("https://example.com:443/")->port_or_default(), 443);
  EXPECT_EQ(parse_url("https://example.com:443/")->port, std::nullopt);
}

TEST(UrlTest, NonAsciiDomainGoesThroughTheGivenConversionOnly) {
  const auto refuse = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const auto fixed = [](std::string_view) -> std::optional<std::string> { return "xn--x"; };
  EXPECT_FALSE(parse_url("https://\xC3\xA9.example/", +refuse).has_value());
  EXPECT_EQ(parse_url("https://\xC3\xA9.example/", +fixed)->host, "xn--x");
  // An ASCII domain never reaches the conversion.
  EXPECT_EQ(parse_url("https://EXAMPLE.com/", +refuse)->host, "example.com");
  // What the conversion returns is checked like any host.
  const auto slash = [](std::string_view) -> std::optional<std::string> { return "a/b"; };
  EXPECT_FALSE(parse_url("https://\xC3\xA9/", +slash).has_value());
}

TEST(UrlTest, IllFormedUtf8IsReplacementCharacter) {
  EXPECT_FALSE(parse_url("https://\xFF/").has_value());
  EXPECT_EQ(parse_url("https://x/\xFF")->pathname(), "/%EF%BF%BD");
}

}  // namespace
}  // namespace quenwick
