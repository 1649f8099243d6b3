// Unique<Traits>: the one owner of a handle, key or system-allocated buffer. Move-only; the
// resource is released when the owner goes out of scope, on every path.
#pragma once

#include <utility>

namespace quenwick {

// Traits provide: `using Type`, `static Type invalid()`, `static bool valid(Type)`,
// `static void close(Type)`.
template <class Traits>
class Unique {
 public:
  using Type = typename Traits::Type;

  Unique() = default;
  explicit Unique(Type value) : value_(value) {}
  ~Unique() { reset(); }

  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const { return value_; }
  explicit operator bool() const { return Traits::valid(value_); }

  // Gives up ownership without releasing.
  Type release() { return std::exchange(value_, Traits::invalid()); }

  void reset(Type value = Traits::invalid()) {
    Type old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::close(old);
  }

  // For out-parameters: releases what is held first.
  Type* put() {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::invalid();
};

}  // namespace quenwick
