/*
 * Picks the proxy for one target URL from variables read through the caller's lookup function. The
 * first proxy variable with a value wins, then the NO_PROXY list is matched against the target's
 * host, and only after that is the proxy text parsed. A malformed proxy setting is therefore no
 * error for a host that bypasses it.
 */
#include "payload/proxy_environment.h"

#include <initializer_list>

#include "base/text.h"

namespace quenwick {
namespace {

struct Setting {
  std::string name;
  std::string value;
};

// The first variable that is set and not empty.
std::optional<Setting> first_set(const EnvironmentLookup& env,
                                 std::initializer_list<std::string_view> names) {
  // An empty value counts as not set, so an empty HTTPS_PROXY still lets ALL_PROXY apply.
  for (std::string_view name : names) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) return Setting{std::string(name), std::move(*value)};
  }
  return std::nullopt;
}

bool is_list_separator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool bypassed(std::string_view host, std::string_view no_proxy) {
  // Brackets come off both sides, so an IPv6 host matches whether or not the list writes it as
  // "[::1]".
  const std::string target = ascii_lower(strip_brackets(host));
  size_t i = 0;
  while (i < no_proxy.size()) {
    while (i < no_proxy.size() && is_list_separator(no_proxy[i])) ++i;
    size_t end = i;
    while (end < no_proxy.size() && !is_list_separator(no_proxy[end])) ++end;
    std::string_view entry = no_proxy.substr(i, end - i);
    i = end;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with("*."))
      entry.remove_prefix(2);
    else if (entry.starts_with("."))
      entry.remove_prefix(1);
    const std::string name = ascii_lower(strip_brackets(entry));
    if (name.empty()) continue;
    if (target == name) return true;
    // The character before the matching tail must be a dot: the entry "example.com" covers
    // "a.example.com" but not "badexample.com".
    if (target.size() > name.size() && target.ends_with(name) &&
        target[target.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> proxy_for(const Url& target,
                                                                 const EnvironmentLookup& env) {
  const std::optional<Setting> proxy =
      first_set(env, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  if (!proxy) return std::nullopt;
  if (const std::optional<Setting> no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
      no_proxy && target.host && bypassed(*target.host, no_proxy->value)) {
    return std::nullopt;
  }

  std::string text = proxy->value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const std::expected<Url, std::string> url = parse_url(text);
  if (!url || !url->host || url->host->empty()) {
    return std::unexpected(fill_template("the proxy in {} is not a valid URL", {proxy->name}));
  }
  if (url->scheme != "http") {
    return std::unexpected(fill_template("the proxy in {} uses the unsupported scheme {}",
                                         {proxy->name, url->scheme}));
  }
  return *url->host + ":" + std::to_string(url->port_or_default());
}

}  // namespace quenwick
