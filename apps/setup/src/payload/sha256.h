// SHA-256 (FIPS 180-4) through Windows' BCrypt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/unique.h"

namespace quenwick {

struct BcryptAlgorithmTraits {
  using Type = void*;
  static Type invalid() { return nullptr; }
  static bool valid(Type h) { return h != nullptr; }
  static void close(Type h);
};

struct BcryptHashTraits {
  using Type = void*;
  static Type invalid() { return nullptr; }
  static bool valid(Type h) { return h != nullptr; }
  static void close(Type h);
};

class Sha256 {
 public:
  // The error describes the failed call and its NTSTATUS.
  static std::expected<Sha256, std::string> create();

  std::expected<void, std::string> update(std::span<const std::uint8_t> data);
  // Finishes the digest; the object cannot be updated afterwards.
  std::expected<std::array<std::uint8_t, 32>, std::string> finish();

 private:
  Unique<BcryptAlgorithmTraits> algorithm_;
  Unique<BcryptHashTraits> hash_;
};

}  // namespace quenwick
