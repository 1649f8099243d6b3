#include "payload/transfer_errors.h"

#include "base/text.h"

namespace quenwick {
namespace {

std::string_view wording(unsigned long code) {
  switch (code) {
    case 12001:
      return "out of handles";
    case 12002:
      return "the server did not answer in time";
    case 12004:
      return "internal error in the HTTP client";
    case 12005:
      return "the download URL is invalid";
    case 12006:
      return "the download URL uses an unsupported scheme";
    case 12007:
      return "the server name could not be resolved";
    case 12009:
      return "invalid HTTP client option";
    case 12017:
      return "the request was cancelled";
    case 12029:
      return "couldn't connect to the server";
    case 12030:
      return "the connection to the server was closed";
    case 12032:
      return "the request would have to be sent again";
    case 12037:
      return "TLS failure: the server's certificate has expired or is not yet valid";
    case 12038:
      return "TLS failure: the server's certificate is for another host name";
    case 12044:
      return "TLS failure: the server asked for a client certificate";
    case 12045:
      return "TLS failure: the server's certificate is issued by an unknown authority";
    case 12057:
      return "TLS failure: the server's certificate revocation could not be checked";
    case 12150:
      return "the response has no such header";
    case 12152:
      return "the server sent an invalid response";
    case 12155:
      return "the response header is larger than allowed";
    case 12156:
      return "the proxy did not answer as expected";
    case 12157:
      return "TLS failure: the secure channel could not be set up";
    case 12169:
      return "TLS failure: the server's certificate is invalid";
    case 12170:
      return "TLS failure: the server's certificate was revoked";
    case 12175:
      return "TLS failure: the secure channel could not be set up";
    case 12178:
      return "the proxy could not be found";
    case 12180:
      return "the proxy configuration could not be detected";
    case 1460:
      return "the server did not answer in time";
    case 10053:
      return "the connection to the server was aborted";
    case 10054:
      return "the connection to the server was reset";
    case 10060:
      return "the server did not answer in time";
    case 10061:
      return "the server refused the connection";
    default:
      return {};
  }
}

}  // namespace

std::string describe_transfer_error(std::string_view call, unsigned long code) {
  const std::string_view text = wording(code);
  if (text.empty()) return fill_template("{} failed (error {})", {call, std::to_string(code)});
  return fill_template("{} (error {})", {text, std::to_string(code)});
}

}  // namespace quenwick
