// Shows, on the system it runs on, what WinHTTP allows at the moment it is about to send a
// request over a new TLS connection: whether WINHTTP_CALLBACK_STATUS_SENDING_REQUEST comes,
// on which thread, with the server's certificate readable (WINHTTP_OPTION_SERVER_CERT_CONTEXT),
// and whether a request can still be taken back from that callback. WinHTTP's own certificate
// checks are switched off (unknown authority, wrong host name), as the setup's client does.
//
//   winhttp_send_probe HOST PORT PATH MODE
//
//   observe      reads the certificate in the callback and carries on (then receives the
//                response)
//   close        closes the request handle in the callback (the documented way to cancel)
//   close-all    closes the request, connection and session handles in the callback
//   async-close  the same as close, with the session in asynchronous mode
//   shorten      sets the request's receive-response timeout to 1 ms, then closes the request
//                handle
//
// Run it against the local payload server with its request log on, for example
//   payload_server.py --payload FILE --port 47513 --cert CERT --key KEY --log [--stall-headers]
// and read the server's log: a request line there means the request left despite the callback.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

namespace {

struct Probe {
  bool close_request = false;
  bool close_all = false;
  bool shorten = false;
  bool closed = false;
  int sending_request_calls = 0;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HANDLE finished = nullptr;  // asynchronous mode: set when the send has completed or failed
};

const char* status_name(DWORD status) {
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
      return "RESOLVING_NAME";
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
      return "NAME_RESOLVED";
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      return "CONNECTING_TO_SERVER";
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      return "CONNECTED_TO_SERVER";
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      return "SENDING_REQUEST";
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      return "REQUEST_SENT";
    case WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE:
      return "RECEIVING_RESPONSE";
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      return "RESPONSE_RECEIVED";
    case WINHTTP_CALLBACK_STATUS_CLOSING_CONNECTION:
      return "CLOSING_CONNECTION";
    case WINHTTP_CALLBACK_STATUS_CONNECTION_CLOSED:
      return "CONNECTION_CLOSED";
    case WINHTTP_CALLBACK_STATUS_HANDLE_CREATED:
      return "HANDLE_CREATED";
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      return "HANDLE_CLOSING";
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      return "SECURE_FAILURE";
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      return "SENDREQUEST_COMPLETE";
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      return "REQUEST_ERROR";
    default:
      return "other";
  }
}

std::string name_of(PCCERT_CONTEXT certificate, DWORD flags) {
  wchar_t name[256] = {};
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, 256);
  char utf8[768] = {};
  WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

void print_certificate(HINTERNET request, const char* when) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) &&
      certificate) {
    std::printf("  server certificate at %s: subject \"%s\", issuer \"%s\"\n", when,
                name_of(certificate, 0).c_str(),
                name_of(certificate, CERT_NAME_ISSUER_FLAG).c_str());
    CertFreeCertificateContext(certificate);
  } else {
    const DWORD error = GetLastError();
    std::printf("  server certificate at %s: not available (error %lu)\n", when, error);
  }
}

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                        DWORD) noexcept {
  auto* probe = reinterpret_cast<Probe*>(context);
  std::printf("callback %s (0x%lx) on thread %lu\n", status_name(status), status,
              GetCurrentThreadId());
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    std::printf("  error %lu\n", static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
  }
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
    print_certificate(handle, "CONNECTED_TO_SERVER");
  }
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && probe) {
    ++probe->sending_request_calls;
    print_certificate(handle, "SENDING_REQUEST");
    if (probe->shorten) {
      DWORD shortest = 1;
      const BOOL set = WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &shortest,
                                        sizeof shortest);
      std::printf("  receive-response timeout set to 1 ms: %s\n", set ? "ok" : "failed");
    }
    if (probe->close_request) {
      probe->closed = WinHttpCloseHandle(handle) != FALSE;
      std::printf("  request handle closed: %s\n", probe->closed ? "ok" : "failed");
    }
    if (probe->close_all) {
      std::printf("  connection handle closed: %s\n",
                  WinHttpCloseHandle(probe->connection) ? "ok" : "failed");
      std::printf("  session handle closed: %s\n",
                  WinHttpCloseHandle(probe->session) ? "ok" : "failed");
    }
  }
  if (probe && probe->finished &&
      (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE ||
       status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)) {
    SetEvent(probe->finished);
  }
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: winhttp_send_probe HOST PORT PATH "
                 "observe|close|close-all|async-close|shorten\n");
    return 2;
  }
  const std::wstring mode = argv[4];
  Probe probe;
  const bool async = mode == L"async-close";
  probe.shorten = mode == L"shorten";
  probe.close_all = mode == L"close-all";
  probe.close_request = mode == L"close" || async || probe.close_all || probe.shorten;
  if (!probe.close_request && mode != L"observe") {
    std::fprintf(stderr, "unknown mode %ls\n", mode.c_str());
    return 2;
  }
  if (async) probe.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::printf("mode %ls, main thread %lu\n", mode.c_str(), GetCurrentThreadId());

  probe.session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, async ? WINHTTP_FLAG_ASYNC : 0);
  probe.connection = probe.session ? WinHttpConnect(probe.session, argv[1],
                                                    static_cast<INTERNET_PORT>(_wtoi(argv[2])), 0)
                                   : nullptr;
  HINTERNET request =
      probe.connection
          ? WinHttpOpenRequest(probe.connection, L"GET", argv[3], nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
          : nullptr;
  DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (!request ||
      !WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security) ||
      WinHttpSetStatusCallback(request, on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD error = GetLastError();
    std::printf("set-up failed (error %lu)\n", error);
    return 1;
  }

  const ULONGLONG started = GetTickCount64();
  const BOOL sent =
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         reinterpret_cast<DWORD_PTR>(&probe));
  const DWORD send_error = GetLastError();
  if (async && sent) {
    std::printf("WinHttpSendRequest queued the request; waiting for it to complete\n");
    std::fflush(stdout);
    if (WaitForSingleObject(probe.finished, 60000) != WAIT_OBJECT_0) {
      std::printf("no completion within 60 s\n");
    }
  }
  const ULONGLONG took = GetTickCount64() - started;
  std::printf("WinHttpSendRequest: %s (error %lu), returned after %s; SENDING_REQUEST calls: %d\n",
              sent ? "TRUE" : "FALSE", sent ? 0UL : send_error,
              took < 5000 ? "less than 5 s" : "5 s or more", probe.sending_request_calls);
  if (!probe.closed && !async) {
    const BOOL received = WinHttpReceiveResponse(request, nullptr);
    const DWORD receive_error = GetLastError();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (received) {
      WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    }
    std::printf("WinHttpReceiveResponse: %s (error %lu), status %lu\n", received ? "TRUE" : "FALSE",
                received ? 0UL : receive_error, status);
  }
  std::fflush(stdout);
  // The process ends here: its handles go with it, the closed ones included.
  return 0;
}
