/*
 * Turns a numeric network error into one line for the user. The code is looked up in a fixed table
 * of wordings; a hit gives that wording, and a miss falls back to the name of the call that
 * failed. Either way the number is appended, because several codes share one wording: 1460, 10060
 * and 12002 all read "the server did not answer in time".
 */
#include "payload/transfer_errors.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace quenwick {
namespace {

// One table row. The text must not be empty, since an empty text is how a failed lookup is
// reported.
struct Wording {
  unsigned long code;
  std::string_view text;
};

// WinHTTP's own errors (12xxx) and the Windows Sockets and system errors it passes on.
constexpr Wording kWordings[] = {
    {12001, "out of handles"},
    {12002, "the server did not answer in time"},
    {12004, "internal error in the HTTP client"},
    {12005, "the download URL is invalid"},
    {12006, "the download URL uses an unsupported scheme"},
    {12007, "the server name could not be resolved"},
    {12009, "invalid HTTP client option"},
    {12017, "the request was cancelled"},
    {12029, "couldn't connect to the server"},
    {12030, "the connection to the server was closed"},
    {12032, "the request would have to be sent again"},
    {12037, "TLS failure: the server's certificate has expired or is not yet valid"},
    {12038, "TLS failure: the server's certificate is for another host name"},
    {12044, "TLS failure: the server asked for a client certificate"},
    {12045, "TLS failure: the server's certificate is issued by an unknown authority"},
    {12057, "TLS failure: the server's certificate revocation could not be checked"},
    {12150, "the response has no such header"},
    {12152, "the server sent an invalid response"},
    {12155, "the response header is larger than allowed"},
    {12156, "the proxy did not answer as expected"},
    {12157, "TLS failure: the secure channel could not be set up"},
    {12169, "TLS failure: the server's certificate is invalid"},
    {12170, "TLS failure: the server's certificate was revoked"},
    {12175, "TLS failure: the secure channel could not be set up"},
    {12178, "the proxy could not be found"},
    {12180, "the proxy configuration could not be detected"},
    {1460, "the server did not answer in time"},
    {10053, "the connection to the server was aborted"},
    {10054, "the connection to the server was reset"},
    {10060, "the server did not answer in time"},
    {10061, "the server refused the connection"},
};

// Linear search, so the rows may stand in any order; with a duplicate code the first row would
// win. The view returned points at a string literal and stays valid for the whole run.
std::string_view wording(unsigned long code) {
  const auto found = std::find_if(std::begin(kWordings), std::end(kWordings),
                                  [code](const Wording& w) { return w.code == code; });
  return found == std::end(kWordings) ? std::string_view() : found->text;
}

}  // namespace

std::string describe_transfer_error(std::string_view call, unsigned long code) {
  const std::string_view text = wording(code);
  // For 4711, which has no row, the call name takes the first placeholder and the number the
  // second.
  if (text.empty()) return fill_template("{} failed (error {})", {call, std::to_string(code)});
  return fill_template("{} (error {})", {text, std::to_string(code)});
}

}  // namespace quenwick
