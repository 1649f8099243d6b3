// SHA-256 (FIPS 180-4) through Windows' BCrypt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/unique.h"

namespace quenwick {

// BCryptCloseAlgorithmProvider and BCryptDestroyHash, declared here so that this header needs no
// Windows header.
void close_algorithm_provider(void* algorithm) noexcept;
void destroy_hash(void* hash) noexcept;

class Sha256 {
 public:
  // The error describes the failed call and its NTSTATUS.
  [[nodiscard]] static std::expected<Sha256, std::string> create();

  [[nodiscard]] std::expected<void, std::string> update(std::span<const std::uint8_t> data);
  // Finishes the digest; the object cannot be updated afterwards.
  [[nodiscard]] std::expected<std::array<std::uint8_t, 32>, std::string> finish();

 private:
  Unique<CloseWith<void*, &close_algorithm_provider>> algorithm_;
  Unique<CloseWith<void*, &destroy_hash>> hash_;
};

}  // namespace quenwick
