#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/certificate_bundle.h"
#include "payload/root_certificates.h"

namespace quenwick {
namespace {

// A DER SEQUENCE header for `length` content bytes, in the shortest form, then the content.
std::string sequence(std::size_t length, char fill) {
  std::string header = "\x30";
  if (length < 0x80) {
    header += static_cast<char>(length);
  } else if (length <= 0xFF) {
    header += "\x81";
    header += static_cast<char>(length);
  } else {
    header += "\x82";
    header += static_cast<char>(length >> 8);
    header += static_cast<char>(length & 0xFF);
  }
  return header + std::string(length, fill);
}

TEST(CertificateBundleTest, SplitsEveryLengthForm) {
  const std::string first = sequence(3, 'a'), second = sequence(0x80, 'b'),
                    third = sequence(0x1234, 'c'), empty = sequence(0, 'd');
  const std::string bundle = first + second + third + empty;
  const auto certificates = split_der_certificates(bundle);
  ASSERT_TRUE(certificates.has_value()) << certificates.error();
  EXPECT_EQ(*certificates, (std::vector<std::string_view>{first, second, third, empty}));
  EXPECT_TRUE(split_der_certificates("")->empty());
}

TEST(CertificateBundleTest, DamagedBundlesNameTheFirstBadCertificate) {
  const std::string good = sequence(3, 'a');
  const struct {
    std::string bundle;
    const char* error;
  } cases[] = {
      {std::string("\x31\x03xyz", 5), "invalid certificate 1"},            // not a SEQUENCE
      {good + std::string("\x30\x04xyz", 5), "invalid certificate 2"},     // runs past the end
      {good + "\x30", "invalid certificate 2"},                            // header cut short
      {std::string("\x30\x80xy\0\0", 6), "invalid certificate 1"},         // indefinite length
      {std::string("\x30\x82\x01", 3), "invalid certificate 1"},           // length bytes cut short
      {std::string("\x30\x85\0\0\0\0\x01x", 8), "invalid certificate 1"},  // 5 length bytes
      {std::string("\x30\x84\xFF\xFF\xFF\xFFx", 7), "invalid certificate 1"},
  };
  for (const auto& c : cases) {
    const auto certificates = split_der_certificates(c.bundle);
    ASSERT_FALSE(certificates.has_value()) << c.error;
    EXPECT_EQ(certificates.error(), c.error);
  }
}

// The build converted the PEM file of its setting into a bundle that splits cleanly.
TEST(CertificateBundleTest, BuiltInRootsAreWellFormed) {
  const auto certificates = split_der_certificates(built_in_root_certificates());
  ASSERT_TRUE(certificates.has_value()) << certificates.error();
  EXPECT_FALSE(certificates->empty());
}

}  // namespace
}  // namespace quenwick
