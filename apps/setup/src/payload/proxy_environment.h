// The proxy for the download, taken from the conventional environment variables only (the
// user's Windows proxy settings are not read): HTTPS_PROXY, else ALL_PROXY, unless NO_PROXY
// names the target host; each also in its lower-case form.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quenwick {

// The value of an environment variable; absent when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy to use for `target` as "host:port" (WinHTTP's form), absent for a direct
// connection, or an error description when the variable holds no usable proxy: it must be an
// http:// URL (or a bare host[:port]) with a host; the port defaults to 80.
//
// NO_PROXY is a list separated by commas or white space: "*" bypasses the proxy for every host;
// any other entry bypasses it for that host and its subdomains (a leading "." or "*." is
// ignored). Host names compare case-insensitively.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> proxy_for(
    const Url& target, const EnvironmentLookup& env);

}  // namespace quenwick
