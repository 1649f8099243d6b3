// The test variant's download settings, linked only into the test build's
// quenwick-setup-short-wait.exe in place of the product's download_settings_win.cpp; the product
// contains none of this, not even the name of its setting.
//
// Setting, from the environment:
//   QUENWICK_DOWNLOAD_REQUEST_MS   the bound of the wait for the response and of the filling of
//                                  each chunk, in milliseconds; unset or not a number: the
//                                  product's.
#include <windows.h>

#include <cwchar>
#include <string>

#include "payload/download.h"

namespace quenwick {

DownloadSettings DownloadSettings::product() {
  DownloadSettings settings;
  std::wstring value(64, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"QUENWICK_DOWNLOAD_REQUEST_MS", value.data(),
                                               static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  wchar_t* end = nullptr;
  const unsigned long long milliseconds = std::wcstoull(value.c_str(), &end, 10);
  if (!value.empty() && *end == L'\0') {
    settings.request_timeout = std::chrono::milliseconds(milliseconds);
  }
  return settings;
}

}  // namespace quenwick
