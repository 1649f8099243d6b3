// What the benchmark drivers measure and how they report it: wall-clock seconds, the process's
// peak private bytes, and the spread of interleaved rounds. Every benchmark judges on the median
// of its rounds and shows the minimum and maximum beside it, so that one lucky or unlucky round
// decides nothing.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace quenwick::bench {

inline double now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline SIZE_T peak_private() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(),
                          reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters.PeakPagefileUsage;
}

struct Spread {
  double min, median, max;
};

// The median of an even number of rounds is the mean of the two middle ones.
inline Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// One "key=v1,v2,..." line with every round's value, in the order of the rounds.
inline void print_rounds(const char* key, const std::vector<double>& values) {
  std::string line = key;
  line += '=';
  for (std::size_t i = 0; i < values.size(); ++i) {
    char value[32];
    std::snprintf(value, sizeof value, "%s%.4f", i ? "," : "", values[i]);
    line += value;
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace quenwick::bench
