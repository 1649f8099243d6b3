// HTTP status codes as the user reads them: "404 Not Found".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quenwick {

// The canonical reason phrase of a registered status code; empty for an unregistered one.
std::string_view reason_phrase(unsigned status);

// The status check of a response: a status from 400 to 599 fails with the description
// "{code} {reason phrase}" (the code alone when it has no registered phrase).
[[nodiscard]] std::expected<void, std::string> check_http_status(unsigned status);

}  // namespace quenwick
