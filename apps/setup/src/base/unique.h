// Unique<Traits>: the one owner of a handle, key or system-allocated buffer. Move-only; the
// resource is released when the owner goes out of scope, on every path. Nothing here throws.
#pragma once

#include <utility>

namespace quenwick {

// Traits provide: `using Type`, `static Type invalid()`, `static bool valid(Type)`,
// `static void close(Type)`, all noexcept.
template <class Traits>
class Unique {
 public:
  using Type = typename Traits::Type;

  Unique() noexcept = default;
  explicit Unique(Type value) noexcept : value_(value) {}
  ~Unique() { reset(); }

  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return Traits::valid(value_); }

  // Gives up ownership without releasing.
  [[nodiscard]] Type release() noexcept { return std::exchange(value_, Traits::invalid()); }

  void reset(Type value = Traits::invalid()) noexcept {
    Type old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::close(old);
  }

  // For out-parameters: releases what is held first.
  Type* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::invalid();
};

// The traits of a resource whose only empty value is null and which one call releases: an
// owner is then one line, `using UniqueKey = Unique<CloseWith<HKEY, &RegCloseKey>>`. What the
// call returns is of no use to the owner, which has nobody to tell.
template <class T, auto Close>
struct CloseWith {
  using Type = T;
  static constexpr Type invalid() noexcept { return nullptr; }
  static bool valid(Type value) noexcept { return value != nullptr; }
  static void close(Type value) noexcept { (void)Close(value); }
};

}  // namespace quenwick
