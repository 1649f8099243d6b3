// InstallOutcome: the one result of the install job and of each of its stages. Dropping one does
// not compile quietly: a caller that has no use for it says so with (void) and its reason.
#pragma once

#include <string>
#include <utility>

namespace quenwick {

class [[nodiscard]] InstallOutcome {
 public:
  enum class Kind { Success, Cancelled, Failed };

  static InstallOutcome success() { return InstallOutcome(Kind::Success, {}); }
  static InstallOutcome cancelled() { return InstallOutcome(Kind::Cancelled, {}); }
  // `message` is one line of user-facing text, shown word for word.
  static InstallOutcome failed(std::string message) {
    return InstallOutcome(Kind::Failed, std::move(message));
  }

  Kind kind() const { return kind_; }
  bool is_success() const { return kind_ == Kind::Success; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  bool is_failed() const { return kind_ == Kind::Failed; }
  // Empty unless failed.
  const std::string& message() const { return message_; }

  bool operator==(const InstallOutcome&) const = default;

 private:
  InstallOutcome(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace quenwick
