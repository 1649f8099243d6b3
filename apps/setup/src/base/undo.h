// Undo: what takes one change to the machine back, handed out by the change that made it
// (changes.h). The holder decides: run it to take the change back, or drop it to keep the
// change. Running an undo is best effort: what it cannot take back stays as it is, and nothing
// it meets is reported to the user.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace quenwick {

class Undo {
 public:
  // Nothing to take back.
  Undo() noexcept = default;
  explicit Undo(std::move_only_function<void()> action) noexcept : action_(std::move(action)) {}

  Undo(Undo&&) noexcept = default;
  Undo& operator=(Undo&&) noexcept = default;

  // Whether there is anything to take back.
  explicit operator bool() const noexcept { return static_cast<bool>(action_); }

  // Takes the change back; a second call does nothing.
  void operator()() {
    if (auto action = std::exchange(action_, nullptr)) action();
  }

 private:
  std::move_only_function<void()> action_;
};

// The undos of several changes in the order the changes were made; run, they take the changes
// back newest first.
class UndoList {
 public:
  void add(Undo undo) {
    if (undo) undos_.push_back(std::move(undo));
  }
  bool empty() const noexcept { return undos_.empty(); }

  void run() {
    while (!undos_.empty()) {
      Undo undo = std::move(undos_.back());
      undos_.pop_back();
      undo();
    }
  }

  // The whole list as one undo.
  Undo into_undo() && {
    if (undos_.empty()) return {};
    return Undo([list = std::move(*this)]() mutable { list.run(); });
  }

 private:
  std::vector<Undo> undos_;
};

}  // namespace quenwick
