// Stand-ins for the dialog and the system around the pages: a PageContext that records every
// navigation and message, and DialogServices answered from fields, with a log of what was asked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/job_status.h"
#include "ui/dialog_state.h"
#include "ui/page_handler.h"

namespace quenwick::test_support {

// One message as it was sent. The comparison covers all three values, which lets the tests match
// whole sequences.
struct SentMessage {
  std::uint32_t message;
  std::uintptr_t wparam;
  std::intptr_t lparam;

  bool operator==(const SentMessage&) const = default;
};

class FakeContext final : public PageContext {
 public:
  // Stores a copy, so a page can be checked after the state has moved on.
  void navigate(const PageSpec& page) override { pages.push_back(page); }
  std::intptr_t send_message(std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) override {
    // Only recorded: no control acts on the message, and the answer is 0 whatever was sent.
    messages.push_back({message, wparam, lparam});
    return 0;
  }
  NativeWindow window() const override { return owner; }

  std::vector<PageSpec> pages;
  std::vector<SentMessage> messages;
  // A recognisable value that is only compared, to show that this window was passed on as the
  // picker's owner.
  NativeWindow owner = reinterpret_cast<NativeWindow>(0x1234);
};

class FakeServices final : public DialogServices {
 public:
  bool app_running(const std::string& folder) override {
    log.push_back("running " + folder);
    return running;
  }
  std::optional<std::string> installed_version(const std::string& folder) override {
    log.push_back("version " + folder);
    return version;
  }
  bool has_installation(const std::string& folder) override {
    // Matches the exact text, including letter case, and leaves no entry in the log.
    return installations.contains(folder);
  }
  std::optional<std::string> pick_folder(NativeWindow owner,
                                         const std::string& current_folder) override {
    log.push_back("pick " + current_folder);
    picker_owner = owner;
    return picked;
  }
  [[nodiscard]] std::expected<SharedJobStatus, std::string> start_install_job(
      const PayloadDescriptor& payload, const InstallRequest& request) override {
    // The log entry and both copies are made before the failure check, so a start that fails can
    // be inspected too.
    log.push_back("start " + request.install_folder +
                  (request.desktop_shortcut ? " desktop" : " no desktop"));
    started_payload = payload;
    started_request = request;
    if (start_failure) return std::unexpected(*start_failure);
    // The fake keeps a share of the status, through which a test plays the part of the job. On a
    // failed start it stays null.
    job = create_job_status();
    return job;
  }

  // Answers.
  bool running = false;
  std::optional<std::string> version;
  std::set<std::string> installations;
  std::optional<std::string> picked;
  std::optional<std::string> start_failure;

  // What was asked, in order.
  std::vector<std::string> log;
  // Null until the picker has been asked.
  NativeWindow picker_owner = nullptr;
  std::optional<PayloadDescriptor> started_payload;
  std::optional<InstallRequest> started_request;
  SharedJobStatus job;  // the status handed to the pages
};

}  // namespace quenwick::test_support
