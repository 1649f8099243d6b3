// The root certificates built into the setup (the build setting QUENWICK_ROOT_CERTS): the only
// authorities the download trusts.
#pragma once

#include <string_view>

namespace quenwick {

// DER-encoded certificates one after another (payload/certificate_bundle.h), converted from the
// setting's PEM file and embedded at build time.
std::string_view built_in_root_certificates();

}  // namespace quenwick
