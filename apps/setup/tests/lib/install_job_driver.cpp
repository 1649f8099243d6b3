// Runs run_install_job once, as the whole-program tests ask, with a payload descriptor of their
// choosing, and prints what came of it:
//
//   install_job_driver --url URL --sha256 HEX --size N --dir FOLDER [--temp DIR] [--no-desktop]
//                      [--cancel]
//
// --temp points the user's temporary folder (TMP and TEMP) at DIR for this process; --cancel
// requests cancellation before the job starts. COM is initialised as the job's callers do.
// Output, one "key=value" a line (UTF-8): outcome (success, cancelled, failed), message,
// progress.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "base/text.h"
#include "lib/install_job.h"

int wmain(int argc, wchar_t** argv) {
  using namespace quenwick;
  std::string url, sha256, folder;
  std::uint64_t size = kExpectedPayloadSize;
  bool desktop = true;
  bool cancel = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = to_utf8(argv[i]);
    const bool has_value = i + 1 < argc;
    const std::string value = has_value ? to_utf8(argv[i + 1]) : std::string();
    if (arg == "--url" && has_value) {
      url = value, ++i;
    } else if (arg == "--sha256" && has_value) {
      sha256 = value, ++i;
    } else if (arg == "--size" && has_value) {
      size = std::stoull(value), ++i;
    } else if (arg == "--dir" && has_value) {
      folder = value, ++i;
    } else if (arg == "--temp" && has_value) {
      SetEnvironmentVariableW(L"TMP", argv[i + 1]);
      SetEnvironmentVariableW(L"TEMP", argv[i + 1]);
      ++i;
    } else if (arg == "--no-desktop") {
      desktop = false;
    } else if (arg == "--cancel") {
      cancel = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  const std::expected<Url, std::string> parsed = check_payload_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;

  const SharedJobStatus status = create_job_status();
  if (cancel) request_cancel(*status);
  const InstallOutcome outcome = run_install_job(PayloadDescriptor{*parsed, sha256, size},
                                                 InstallRequest{folder, desktop, false}, *status);
  const char* kind = outcome.is_success()     ? "success"
                     : outcome.is_cancelled() ? "cancelled"
                                              : "failed";
  std::printf("outcome=%s\nmessage=%s\nprogress=%u\n", kind, outcome.message().c_str(),
              static_cast<unsigned>(status->progress()));
  std::fflush(stdout);
  return 0;
}
