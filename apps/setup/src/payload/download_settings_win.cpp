// The download settings of the setup itself, in a file of their own so that the test variant of
// the setup can link its own definition in their place.
#include "payload/download.h"

namespace quenwick {

DownloadSettings DownloadSettings::product() {
  return DownloadSettings{};
}

}  // namespace quenwick
