/*
 * Sets one variable of the test process to a series of values, or removes it, and checks what the
 * readers under test make of each.
 */
#include "base/environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace quenwick {
namespace {

constexpr wchar_t kName[] = L"QUENWICK_ENVIRONMENT_TEST";

// Sets the test's variable (absent: removes it) for one case.
void set_variable(const std::optional<std::wstring>& value) {
  // Passing null removes the variable. Removing one that is not set fails with
  // ERROR_ENVVAR_NOT_FOUND, which is accepted because the wanted state already holds.
  ASSERT_TRUE(SetEnvironmentVariableW(kName, value ? value->c_str() : nullptr) ||
              GetLastError() == ERROR_ENVVAR_NOT_FOUND);
}

TEST(EnvironmentTest, ValueAbsentEmptyAndLongerThanTheFirstBuffer) {
  const std::wstring long_value(1000, L'x');
  const std::optional<std::wstring> cases[] = {std::nullopt, L"", L"proxy:3128", long_value};
  for (const std::optional<std::wstring>& value : cases) {
    set_variable(value);
    // An empty value must come back as an empty string, not as absent.
    EXPECT_EQ(environment_variable(kName), value) << (value ? value->size() : 0);
  }
  set_variable(std::nullopt);
}

TEST(EnvironmentTest, MillisecondsOnlyFromAWholeNumber) {
  struct Case {
    std::optional<std::wstring> value;
    std::optional<std::chrono::milliseconds> milliseconds;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {L"", std::nullopt},
      {L"250", std::chrono::milliseconds(250)},
      {L"0", std::chrono::milliseconds(0)},
      {L"25x", std::nullopt},
      {L"x", std::nullopt},
  };
  // "25x" must give nothing rather than 25, while "0" is a real value and differs from absent.
  for (const Case& c : cases) {
    set_variable(c.value);
    EXPECT_EQ(environment_milliseconds(kName), c.milliseconds) << (c.value ? *c.value : L"");
  }
  set_variable(std::nullopt);
}

}  // namespace
}  // namespace quenwick
