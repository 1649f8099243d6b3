// One-line English descriptions of failed network calls. WinHTTP carries no message texts of
// its own on every system, so the setup words them itself: what failed, then the code.
#pragma once

#include <string>
#include <string_view>

namespace quenwick {

// "couldn't connect to the server (error 12029)"; a code without a wording of its own is
// described by the call that failed: "WinHttpSendRequest failed (error 4711)".
std::string describe_transfer_error(std::string_view call, unsigned long code);

}  // namespace quenwick
