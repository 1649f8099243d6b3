// What the benchmark drivers measure: wall-clock seconds and the process's peak private bytes.
#pragma once

#include <windows.h>
#include <psapi.h>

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

}  // namespace quenwick::bench
