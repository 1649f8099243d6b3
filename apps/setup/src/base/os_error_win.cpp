#include "base/os_error.h"

#include <windows.h>

#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {

std::wstring trim_trailing_space(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || (text.back() >= L'\t' && text.back() <= L'\r'))) {
    text.pop_back();
  }
  return text;
}

std::string os_error_text(unsigned long code) {
  UniqueLocalString buffer;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(buffer.put()), 0, nullptr);
  std::string message;
  if (length != 0 && buffer) {
    message = to_utf8(trim_trailing_space(std::wstring(buffer.get(), length)));
  }
  if (message.empty()) message = "Unknown error";
  return fill_template("{} (os error {})", {message, std::to_string(code)});
}

}  // namespace quenwick
