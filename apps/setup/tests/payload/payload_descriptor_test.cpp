#include "payload/payload_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quenwick {
namespace {

TEST(PayloadUrlCheckTest, AcceptsHttpsWithHostOnly) {
  struct Case {
    const char* url;
    const char* error;  // nullptr when accepted
  };
  const Case cases[] = {
      {"https://localhost:47448/QuenwickPayload-0.4.48.zip", nullptr},
      {"  HTTPS://Example.COM/QuenwickPayload-0.4.48.zip\n", nullptr},
      {"https://@example.com/p", nullptr},   // an empty user name is no user name
      {"https://:@example.com/p", nullptr},  // nor is an empty password
      {"", kInvalidUrlMessage},
      {"localhost/QuenwickPayload-0.4.48.zip", kInvalidUrlMessage},
      {"https://", kInvalidUrlMessage},
      {"https://exa mple.com/", kInvalidUrlMessage},
      {"https://example.com:65536/", kInvalidUrlMessage},
      {"https://[::1/", kInvalidUrlMessage},
      {"http://example.com/QuenwickPayload-0.4.48.zip", kUrlNotHttpsMessage},
      {"ftp://example.com/", kUrlNotHttpsMessage},
      {"file:///C:/QuenwickPayload-0.4.48.zip", kUrlNotHttpsMessage},
      {"https:/example.com/p", nullptr},  // one slash still gives a special URL its host
      {"httpsx://example.com/", kUrlNotHttpsMessage},
      {"https://user@example.com/", kUrlNotHttpsMessage},
      {"https://:secret@example.com/", kUrlNotHttpsMessage},
      {"https://user:secret@example.com/", kUrlNotHttpsMessage},
      {"https://%40@example.com/", kUrlNotHttpsMessage},
  };
  for (const Case& c : cases) {
    const std::expected<Url, std::string> url = check_payload_url(c.url);
    if (c.error == nullptr) {
      EXPECT_TRUE(url.has_value()) << c.url << ": " << (url ? "" : url.error());
    } else {
      ASSERT_FALSE(url.has_value()) << c.url;
      EXPECT_EQ(url.error(), c.error) << c.url;
    }
  }
}

TEST(PayloadUrlCheckTest, BuiltInSettings) {
  EXPECT_TRUE(check_payload_url(built_in_payload_url()).has_value());
  const std::string_view sha = built_in_payload_sha256();
  ASSERT_EQ(sha.size(), 64u);
  for (char c : sha) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << sha;
}

}  // namespace
}  // namespace quenwick
