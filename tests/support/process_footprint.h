// What the process holds, as the system reports it: HID handles, threads,
// file descriptors and memory. Read from Linux's /proc, or on Windows from
// the process's handle count, a thread snapshot and its working set
// (process_footprint_win32.cpp); with the pump, the one place the support
// code depends on the system it runs on.
#pragma once

#include <cstddef>
#include <ostream>

namespace korrin::testing {

struct Footprint {
  std::size_t hidHandles = 0;
  int threads = 0;
  int descriptors = 0;  // on Windows: the process's handles
  bool operator==(const Footprint&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Footprint& footprint);

// On Windows a mutex or condition variable makes its kernel objects when it
// is first contended, which may happen at any later moment, and keeps them
// until it is destroyed: the handle count may rise by that much without a
// leak, bounded by the number of such objects and not growing with the work
// done. Comparisons allow this many more handles there; none elsewhere.
#ifdef _WIN32
inline constexpr int kLazyHandles = 8;
#else
inline constexpr int kLazyHandles = 0;
#endif

// Now, with the process-wide HID system's open handles.
Footprint Measure();

// A "kB" field of /proc/self/status (VmRSS, VmHWM, ...), in KiB; -1 when
// there is no such field. On Windows VmRSS and VmHWM only: the working set
// and its peak.
long StatusKiB(const char* field);

}  // namespace korrin::testing
