// What the process holds, as the system reports it: HID handles, threads,
// file descriptors and memory. Read from Linux's /proc; the one place the
// support code depends on the system it runs on.
#pragma once

#include <cstddef>
#include <ostream>

namespace korrin::testing {

struct Footprint {
  std::size_t hidHandles = 0;
  int threads = 0;
  int descriptors = 0;
  bool operator==(const Footprint&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Footprint& footprint);

// Now, with the process-wide HID system's open handles.
Footprint Measure();

// A "kB" field of /proc/self/status (VmRSS, VmHWM, ...), in KiB; -1 when
// there is no such field.
long StatusKiB(const char* field);

}  // namespace korrin::testing
