// The test variant's download settings, linked only into the test build's
// quenwick-setup-short-wait.exe in place of the product's download_settings_win.cpp; the product
// contains none of this, not even the name of its setting.
//
// Setting, from the environment:
//   QUENWICK_DOWNLOAD_REQUEST_MS   the bound of the wait for the response and of the filling of
//                                  each chunk, in milliseconds; unset or not a number: the
//                                  product's.
#include "base/environment.h"
#include "payload/download.h"

namespace quenwick {

DownloadSettings DownloadSettings::product() {
  DownloadSettings settings;
  if (const auto timeout = environment_milliseconds(L"QUENWICK_DOWNLOAD_REQUEST_MS")) {
    settings.request_timeout = *timeout;
  }
  return settings;
}

}  // namespace quenwick
