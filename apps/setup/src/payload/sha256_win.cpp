/*
 * Computes a SHA-256 digest piece by piece with a BCrypt provider and a hash object made from it.
 * The order is create, any number of updates, then one finish; each failed call comes back as text
 * with its NTSTATUS in hexadecimal.
 */
#include "payload/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

namespace quenwick {
namespace {

std::string status_text(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(call) + " failed (NTSTATUS " + code + ")";
}

}  // namespace

void close_algorithm_provider(void* algorithm) noexcept {
  (void)BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm), 0);
}

// Runs before the provider is closed, because members are destroyed in reverse order and the hash
// is declared last.
void destroy_hash(void* hash) noexcept {
  (void)BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash));
}

std::expected<Sha256, std::string> Sha256::create() {
  Sha256 sha;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(reinterpret_cast<BCRYPT_ALG_HANDLE*>(sha.algorithm_.put()),
                                  BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status))
    return std::unexpected(status_text("BCryptOpenAlgorithmProvider", status));
  // With a null buffer of size 0, BCrypt allocates the hash object's memory itself and frees it
  // when the hash is destroyed.
  status =
      BCryptCreateHash(sha.algorithm_.get(), reinterpret_cast<BCRYPT_HASH_HANDLE*>(sha.hash_.put()),
                       nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("BCryptCreateHash", status));
  return sha;
}

std::expected<void, std::string> Sha256::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // BCrypt takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three calls. Empty input makes no call and succeeds.
    const ULONG piece = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    const NTSTATUS status = BCryptHashData(hash_.get(), const_cast<PUCHAR>(data.data()), piece, 0);
    if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("BCryptHashData", status));
    data = data.subspan(piece);
  }
  return {};
}

std::expected<std::array<std::uint8_t, 32>, std::string> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  const NTSTATUS status = BCryptFinishHash(hash_.get(), digest.data(), 32, 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("BCryptFinishHash", status));
  return digest;
}

}  // namespace quenwick
