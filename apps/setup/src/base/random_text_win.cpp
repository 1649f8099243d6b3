#include "base/random_text.h"

#include <windows.h>
#include <bcrypt.h>

namespace quenwick {

std::string random_letters_and_digits(std::size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  while (text.size() < count) {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      LARGE_INTEGER counter;
      QueryPerformanceCounter(&counter);
      for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(counter.QuadPart ^ GetCurrentProcessId());
        counter.QuadPart = counter.QuadPart * 6364136223846793005ULL + 1442695040888963407ULL;
        counter.QuadPart ^= counter.QuadPart >> 29;
      }
    }
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: larger values are dropped so that every character is equally likely.
      if (b < 248 && text.size() < count) text.push_back(kAlphabet[b % 62]);
    }
  }
  return text;
}

}  // namespace quenwick
